/*
 * Fills a LocalParams from a JSON object or array. Both forms end in set_field, which picks the
 * member by position; field_index turns an object key into that position, so both get the same
 * type checks.
 */
#include "local/params.hpp"

#include <string_view>

namespace morvalen::local {
namespace {

constexpr std::size_t kFields = 5;

Result<void> set_field(LocalParams& p, std::size_t index, const json& v) {
    auto text = [&](std::optional<std::string>& out) -> Result<void> {
        auto r = read_opt_string(v);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    };
    auto number = [&](std::uint32_t& out) -> Result<void> {
        auto r = read_u32(v);
        if (!r) return r.error();
        out = *r;
        return {};
    };
    switch (index) {
        case 0: return text(p.shell);
        case 1: return text(p.cwd);
        // Unlike the text fields, the sizes do not accept null; leaving the key out is what keeps
        // the default.
        case 2: return number(p.cols);
        case 3: return number(p.rows);
        default: return text(p.startup);
    }
}

std::optional<std::size_t> field_index(std::string_view key) {
    // The order must match the cases in set_field, since the index found here selects the member
    // there.
    constexpr std::string_view names[kFields] = {"shell", "cwd", "cols", "rows", "startup"};
    for (std::size_t i = 0; i < kFields; ++i) {
        if (names[i] == key) return i;
    }
    return std::nullopt;
}

}  // namespace

Result<LocalParams> read_local_params(const json& v) {
    LocalParams p;
    if (v.is_object()) {
        // Members are checked in the order they came in; unknown keys are ignored.
        for (const auto& [key, value] : v.items()) {
            const auto i = field_index(key);
            if (!i) continue;
            if (auto r = set_field(p, *i, value); !r) return r.error();
        }
        return p;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < n && i < kFields; ++i) {
            if (auto r = set_field(p, i, v[i]); !r) return r.error();
        }
        // Checked after the values, so an array of six with a wrong type among its first five
        // reports that type, not the length.
        if (n > kFields) return invalid_length(n, "fewer elements in array");
        return p;
    }
    return invalid_type(v, "struct LocalParams");
}

}  // namespace morvalen::local
