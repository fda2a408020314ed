// The program's own known_hosts file beside servers.toml: "{host}:{port} {fingerprint}" lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace morvalen::config {

enum class HostKeyStatus { Match = 0, Unknown = 1, Changed = 2 };

// servers.toml's path with the file name known_hosts; computed afresh each call.
Result<std::filesystem::path> known_hosts_path();

// A missing file means Unknown. A file that exists but cannot be read (or is not
// UTF-8) is an error "read known_hosts: {err}": the key cannot be verified.
// Any thread.
Result<HostKeyStatus> check_known_host(std::string_view host, std::uint16_t port, std::string_view fingerprint);

// Replaces every line of the key by one new last line. The writers take one
// process-wide lock around read and rewrite, and rewrite atomically, so parallel
// handshakes keep each other's lines; an unreadable file is never rewritten.
// Errors: "read known_hosts: {err}", "write known_hosts: {err}". Any thread.
Result<void> save_known_host(std::string_view host, std::uint16_t port, std::string_view fingerprint);

// Removes every line of the key; the file is written without a final line feed.
Result<void> forget_known_host(std::string_view host, std::uint16_t port);

// The same operations on a given file, for tests.
Result<HostKeyStatus> check_known_host_in(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                                          std::string_view fingerprint);
Result<void> save_known_host_in(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                                std::string_view fingerprint);
Result<void> forget_known_host_in(const std::filesystem::path& file, std::string_view host, std::uint16_t port);

}  // namespace morvalen::config
