// Trust on first use: the server's host key against the program's known_hosts file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <libssh/libssh.h>

#include "base/result.hpp"

namespace morvalen::ssh {

// The handler of one handshake; every level of a jump chain has its own.
struct SshClientHandler {
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<std::atomic<bool>> host_key_changed = std::make_shared<std::atomic<bool>>(false);
};

// "SHA256:" and the unpadded base64 of the SHA-256 digest of the key blob.
Result<std::string> host_key_fingerprint(ssh_key key);

// Match: accept. Unknown: store, accept. Changed: set host_key_changed, refuse.
// An error when the key cannot be hashed or the known_hosts file cannot be read.
Result<bool> verify_server_host_key(const SshClientHandler& handler, ssh_key key);

}  // namespace morvalen::ssh
