/*
 * Checks the type of a JSON value before taking it out, so a mismatch comes back as an Error
 * instead of a conversion. The integer readers share one template that also checks the range, and
 * the list reader passes its items through read_string. The error texts name the offending value
 * through describe_json. parse_json turns the library's exceptions into the same Result form.
 */
#include "lib/json_read.hpp"

#include <limits>

namespace morvalen {
namespace {

// T sets the upper bound and name is what the error calls it: 70000 read as u16 gives "invalid
// value: integer `70000`, expected u16". A float is refused as a wrong type even when it is whole,
// such as 80.0.
template <class T>
Result<T> read_unsigned(const json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return invalid_value(v, name);
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {  // built in code rather than parsed: signed even when positive
        const auto n = v.get<std::int64_t>();
        // The sign is tested before the cast: -1 cast to uint64_t is the largest u64 and would
        // pass the range test for that type.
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
        // dump() supplies the quotes and escapes, so none are added here.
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
    // Null gives an empty optional, while "" stays a present but empty string.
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
        // The first bad item ends the read and the strings gathered so far are dropped.
        if (!s) return s.error();
        out.push_back(std::move(*s));
    }
    return out;
}

Result<json> parse_json(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return err(e.what());
    }
}

}  // namespace morvalen
