#include "base/json_read.hpp"

#include <limits>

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
        json v = json::parse(
            text,
            [&too_deep](int depth, json::parse_event_t event, json&) {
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

json parse_json_within_depth(std::string_view text, bool& too_deep) {
    too_deep = false;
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

}  // namespace

std::string repair_json_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_string = false;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (!in_string) {
            if (c == '"') in_string = true;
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
