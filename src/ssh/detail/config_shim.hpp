// TEMPORARY stand-in for src/config (records, store, known_hosts, secrets).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/result.hpp"

namespace morvalen::config {

// One entry of the "servers" array. load_config_file repeats the defaults of port and auth for
// absent keys, so a change to either belongs in both places.
struct Server {
    std::string id;
    std::string kind = "ssh";
    std::string name;
    std::optional<std::string> folder;
    std::optional<std::string> path;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::string auth = "key";
    // Stays nullopt unless the file holds a string, which keeps an absent key distinct from an
    // empty one; jump works alike.
    std::optional<std::string> key_ref;
    std::optional<std::string> jump;
    std::string term = "xterm-256color";
    std::optional<std::string> startup;
    bool apply_morv_preset = false;
    std::vector<std::string> tags;
};

struct Config {
    std::uint32_t version = 1;
    std::vector<Server> servers;
};

// verify_server_host_key accepts Match, stores and accepts Unknown, and refuses Changed.
enum class HostKeyStatus { Match, Unknown, Changed };

Result<std::filesystem::path> config_file_path();
Result<Config> load_config_file();
Result<HostKeyStatus> check_known_host(std::string_view host, std::uint16_t port, std::string_view fingerprint);
// Replaces every earlier line of the same host and port, so one remains.
Result<void> save_known_host(std::string_view host, std::uint16_t port, std::string_view fingerprint);
Result<std::optional<std::string>> get_secret(App& app, std::string_view server_id);

}  // namespace morvalen::config
