#include "ssh/connect_params.hpp"

#include <array>

namespace morvalen::ssh {
namespace {

constexpr std::size_t kFieldCount = 14;
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "host",       "port", "user", "auth", "serverId", "password",        "keyPath",
    "passphrase", "term", "cols", "rows", "startup",  "applyMorvPreset", "jumpServerId"};

template <class T>
Result<void> assign(T& out, Result<T> r) {
    if (!r) return r.error();
    out = std::move(*r);
    return {};
}

// Reads field `index` from v into p.
Result<void> read_field(ConnectParams& p, std::size_t index, const json& v) {
    switch (index) {
        case 0: return assign(p.host, read_string(v));
        case 1: return assign(p.port, read_u16(v));
        case 2: return assign(p.user, read_string(v));
        case 3: return assign(p.auth, read_string(v));
        case 4: return assign(p.server_id, read_opt_string(v));
        case 5: return assign(p.password, read_opt_string(v));
        case 6: return assign(p.key_path, read_opt_string(v));
        case 7: return assign(p.passphrase, read_opt_string(v));
        case 8: return assign(p.term, read_string(v));
        case 9: return assign(p.cols, read_u32(v));
        case 10: return assign(p.rows, read_u32(v));
        case 11: return assign(p.startup, read_opt_string(v));
        case 12: return assign(p.apply_morv_preset, read_bool(v));
        default: return assign(p.jump_server_id, read_opt_string(v));
    }
}

bool required(std::size_t index) { return index == 0 || index == 2 || index == 3; }

}  // namespace

Result<ConnectParams> read_connect_params(const json& v) {
    ConnectParams p;
    if (v.is_object()) {
        std::array<bool, kFieldCount> seen{};
        // Members are read in the order they appear, so the first bad one is reported.
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if (it.key() != kFields[i]) continue;
                if (auto r = read_field(p, i, it.value()); !r) return r.error();
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < kFieldCount; ++i)
            if (required(i) && !seen[i]) return missing_field(kFields[i]);
        return p;
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (i >= v.size()) {
                // Fields past the end take their defaults, unless one of them is required.
                for (std::size_t j = i; j < kFieldCount; ++j)
                    if (required(j)) return invalid_length(v.size(), "struct ConnectParams with 14 elements");
                return p;
            }
            if (auto r = read_field(p, i, v[i]); !r) return r.error();
        }
        if (v.size() > kFieldCount) return invalid_length(v.size(), "fewer elements in array");
        return p;
    }
    return invalid_type(v, "struct ConnectParams");
}

}  // namespace morvalen::ssh
