#include "ssh/host_key.hpp"

#include "base/base64.hpp"
#include "base/log.hpp"
#include "ssh/detail/config_api.hpp"

namespace morvalen::ssh {

Result<std::string> host_key_fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK)
        return err("cannot hash the server's host key");
    std::string b64 = base64_encode(std::span<const std::uint8_t>(hash, len));
    ssh_clean_pubkey_hash(&hash);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

Result<bool> verify_server_host_key(const SshClientHandler& handler, ssh_key key) {
    auto fp = host_key_fingerprint(key);
    if (!fp) return fp.error();
    // A known_hosts file that exists but cannot be read is no proof that the host is
    // new: the connection fails rather than trusting whatever key is offered.
    auto status = config::check_known_host(handler.host, handler.port, *fp);
    if (!status) return status.error();
    switch (*status) {
        case config::HostKeyStatus::Match: return true;
        case config::HostKeyStatus::Unknown:
            // The key is taken for this connection all the same; the next one asks again.
            if (auto saved = config::save_known_host(handler.host, handler.port, *fp); !saved)
                log::warn("ssh", "host key of " + handler.host + " not saved: " + saved.error().text);
            return true;
        case config::HostKeyStatus::Changed: break;
    }
    handler.host_key_changed->store(true, std::memory_order_seq_cst);
    return false;
}

}  // namespace morvalen::ssh
