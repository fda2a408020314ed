#include "base/json_read.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#if __has_include(<simdjson.h>)
#include <simdjson.h>
#define MORVALEN_FAST_JSON 1
#endif

namespace morvalen {
namespace {

template <class T>
Result<T> read_unsigned(const json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return invalid_value(v, name);
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {  // built in code rather than parsed: signed even when positive
        const auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return invalid_value(v, name);
        return static_cast<T>(n);
    }
    return invalid_type(v, name);
}

}  // namespace

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

Error invalid_type(const json& found, std::string_view expected) {
    return err("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_value(const json& found, std::string_view expected) {
    return err("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t n, std::string_view expected) {
    return err("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return err("missing field `" + std::string(name) + "`"); }

Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<std::optional<std::string>> read_opt_string(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return invalid_type(v, "a string");
    return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::uint16_t> read_u16(const json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<std::vector<std::string>> read_string_list(const json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto s = read_string(item);
        if (!s) return s.error();
        out.push_back(std::move(*s));
    }
    return out;
}

Result<json> parse_json(std::string_view text) {
    bool too_deep = false;
    try {
        json v = json::parse(text, [&too_deep](int depth, json::parse_event_t event, json&) {
            if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
                depth >= kMaxJsonDepth)
                too_deep = true;
            return !too_deep;
        });
        if (too_deep) return err("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return v;
    } catch (const json::exception& e) {
        if (too_deep) return err("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return err(e.what());
    }
}

namespace {

#ifdef MORVALEN_FAST_JSON
namespace dom = simdjson::dom;
// Bytes past the end of a text that the fast parser may read.
constexpr std::size_t kReadPast = simdjson::SIMDJSON_PADDING;
#else
constexpr std::size_t kReadPast = 64;
#endif

#ifdef MORVALEN_FAST_JSON

// One value inside `depth` containers, converted as the full parser gives it;
// false leaves the document to the full parser (here: the nesting limit).
bool convert(dom::element v, json& out, int depth) {
    switch (v.type()) {
        case dom::element_type::OBJECT:
            if (depth >= kMaxJsonDepth) return false;
            out = json::object();
            // Room for every member at once: growing the members' list would copy
            // the values already in it, texts and all.
            out.get_ref<json::object_t&>().reserve(dom::object(v).size());
            // A repeated key keeps its first place and its last value.
            for (const auto [key, member] : dom::object(v))
                if (!convert(member, out[std::string(key)], depth + 1)) return false;
            return true;
        case dom::element_type::ARRAY:
            if (depth >= kMaxJsonDepth) return false;
            out = json::array();
            out.get_ref<json::array_t&>().reserve(dom::array(v).size());
            for (const dom::element item : dom::array(v))
                if (!convert(item, out.emplace_back(), depth + 1)) return false;
            return true;
        case dom::element_type::STRING: out = std::string(std::string_view(v)); return true;
        // The full parser reads an integer without a sign as unsigned.
        case dom::element_type::INT64: {
            const auto n = std::int64_t(v);
            if (n >= 0) out = static_cast<std::uint64_t>(n);
            else out = n;
            return true;
        }
        case dom::element_type::UINT64: out = std::uint64_t(v); return true;
        case dom::element_type::DOUBLE: out = double(v); return true;
        case dom::element_type::BOOL: out = bool(v); return true;
        case dom::element_type::NULL_VALUE: out = nullptr; return true;
    }
    return false;
}

// Whether any character is a control character, a block at a time so that the
// compiler can test many at once.
bool has_control(std::string_view text) {
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
        const std::size_t end = std::min(text.size(), at + kBlock);
        bool found = false;
        for (std::size_t i = at; i < end; ++i) found |= static_cast<unsigned char>(text[i]) < 0x20;
        if (found) return true;
    }
    return false;
}

// A page's call, an object of plain JSON, read at about the speed of a copy
// whatever the length of its texts. A text with a control character (which
// JSON.stringify never writes unescaped) and anything this parser refuses are
// left to the full parser, whose answer stands. `padded`: the bytes past the end
// may be read.
std::optional<json> parse_fast(std::string_view text, bool padded) {
    if (has_control(text)) return std::nullopt;
    // "-0" is the one integer whose kind would differ (signed there, unsigned here).
    for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return std::nullopt;
    }
    dom::parser parser;
    dom::element root;
    if (parser.parse(text.data(), text.size(), !padded).get(root) || !root.is_object()) return std::nullopt;
    json out;
    if (!convert(root, out, 0)) return std::nullopt;
    return out;
}
#else
// A build without the fast parser reads every call with the full one.
std::optional<json> parse_fast(std::string_view, bool) { return std::nullopt; }
#endif

// The nlohmann parser, which leaves out what is nested too deep.
json parse_full(std::string_view text, bool& too_deep) {
    return json::parse(
        text,
        [&too_deep](int depth, json::parse_event_t event, json&) {
            if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
                depth >= kMaxJsonDepth) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
}

}  // namespace

json parse_json_within_depth(std::string_view text, bool& too_deep) {
    too_deep = false;
    if (auto fast = parse_fast(text, false)) return std::move(*fast);
    return parse_full(text, too_deep);
}

json parse_json_within_depth(const std::string& text, bool& too_deep) {
    too_deep = false;
    if (auto fast = parse_fast(text, text.capacity() - text.size() >= kReadPast)) return std::move(*fast);
    return parse_full(text, too_deep);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape starting at pos, or -1.
int escape_unit(std::string_view s, std::size_t pos) {
    if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int h = hex_value(s[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Length of the valid UTF-8 sequence at pos, or 0.
std::size_t utf8_length(std::string_view s, std::size_t pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(pos);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (pos + n > s.size()) return 0;
    if (b(pos + 1) < lo || b(pos + 1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(pos + i) < 0x80 || b(pos + i) > 0xBF) return 0;
    return n;
}

// Where the run of plain string characters from pos ends: at a quote, a
// backslash, a byte of 0x80 or more, or the end. Eight bytes at a time.
std::size_t plain_run_end(std::string_view s, std::size_t pos) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto has_byte = [](std::uint64_t w, unsigned char c) {
        const std::uint64_t x = w ^ (kOnes * c);
        return (x - kOnes) & ~x & kHigh;
    };
    for (; pos + 8 <= s.size(); pos += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + pos, 8);
        if ((w & kHigh) | has_byte(w, '"') | has_byte(w, '\\')) break;
    }
    while (pos < s.size() && s[pos] != '"' && s[pos] != '\\' && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
    return pos;
}

}  // namespace

std::string repair_json_text(std::string_view s) {
    std::string out;
    // Zeros past the end, which the fast parser may read.
    out.resize(s.size() + kReadPast);
    out.clear();
    bool in_string = false;
    for (std::size_t i = 0; i < s.size();) {
        // Runs that need nothing are copied whole.
        std::size_t end = i;
        if (!in_string) {
            const void* quote = std::memchr(s.data() + i, '"', s.size() - i);
            end = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - s.data()) : s.size();
        } else {
            end = plain_run_end(s, i);
        }
        out.append(s.substr(i, end - i));
        if ((i = end) == s.size()) break;
        const char c = s[i];
        if (!in_string) {
            in_string = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            ++i;
        } else if (c == '\\' && i + 1 < s.size()) {
            const int unit = escape_unit(s, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int next = escape_unit(s, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    out.append(s.substr(i, 12));
                    i += 12;
                } else {
                    out += "\\ufffd";
                    i += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\ufffd";
                i += 6;
            } else {
                out.append(s.substr(i, 2));
                i += 2;
            }
        } else if (const std::size_t n = utf8_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace morvalen
