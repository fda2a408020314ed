// ConnectParams: the arguments of one SSH connection, and its JSON reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.hpp"

namespace morvalen::ssh {

inline constexpr std::string_view default_term = "xterm-256color";

// Borrowed read-only by the connection routines; owned by whoever built it.
struct ConnectParams {
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::string auth;
    std::optional<std::string> server_id;
    std::optional<std::string> password;
    std::optional<std::string> key_path;
    std::optional<std::string> passphrase;
    std::string term{default_term};
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<std::string> startup;
    bool apply_morv_preset = false;
    std::optional<std::string> jump_server_id;
};

// A JSON object, or an array of the values in declared order. The error is the
// record reader's reason ("missing field `host`", "invalid type: ...", ...).
Result<ConnectParams> read_connect_params(const json& v);

}  // namespace morvalen::ssh
