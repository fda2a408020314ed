// Import of Host entries from the OpenSSH client configuration (~/.ssh/config).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace morvalen::config {

struct SshHostEntry {
    std::string alias;
    std::string host_name;
    std::string user;
    std::optional<std::string> identity_file;
    std::uint16_t port = 22;
};

// Host, HostName, User, Port and IdentityFile; every other line is ignored.
std::vector<SshHostEntry> parse_ssh_config(std::string_view text);

// "+" then decimal digits, at most 65535.
std::optional<std::uint16_t> parse_ssh_port(std::string_view text);

// The Server an entry becomes (with a new id); "~/" is expanded under home.
Result<Server> imported_server(const SshHostEntry& entry, const std::filesystem::path& home);

// Adds a server for every entry whose alias no saved server has as its name and
// saves servers.toml when one was added; replies the count. Errors: "no home dir",
// "read config: {err}", and those of load_config_file and save_config.
Result<std::uint32_t> import_ssh_config();

}  // namespace morvalen::config
