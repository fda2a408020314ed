#include "ssh/auth.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/base64.hpp"
#ifdef _WIN32
#include <filesystem>

#include "platform/windows/text.hpp"
#endif
#include "ssh/connection.hpp"

namespace morvalen::ssh {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

Result<std::string> read_key_file(const std::string& path) {
    errno = 0;
#ifdef _WIN32
    std::ifstream in(std::filesystem::path(platform::windows::to_wide(path)), std::ios::binary);
#else
    std::ifstream in(path, std::ios::binary);
#endif
    if (!in) return err(os_error(errno ? errno : ENOENT));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return err(os_error(errno ? errno : EIO));
    if (!valid_utf8(text)) return err("stream did not contain valid UTF-8");
    return text;
}

// Whether the key text is protected by a passphrase: the cipher name of an
// OpenSSH key, or the markers of an encrypted PEM key.
bool key_is_encrypted(std::string_view text) {
    if (text.find("ENCRYPTED") != std::string_view::npos) return true;
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
    auto b = text.find(begin);
    auto e = text.find(end);
    if (b == std::string_view::npos || e == std::string_view::npos || e < b) return false;
    std::string body;
    for (char c : text.substr(b + begin.size(), e - b - begin.size()))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
    auto bytes = base64_decode(body);
    constexpr std::string_view magic("openssh-key-v1\0", 15);
    if (!bytes || bytes->size() < magic.size() + 4) return false;
    const auto* p = bytes->data() + magic.size();
    const std::uint32_t len = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                              p[3];
    if (bytes->size() < magic.size() + 4 + len) return false;
    return std::string_view(reinterpret_cast<const char*>(p + 4), len) != "none";
}

// Refuses to prompt: without a passphrase an encrypted key simply fails to decode.
int no_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

Result<KeyHandle> load_key(const ConnectParams& params) {
    auto text = read_key_file(*params.key_path);
    if (!text) return err("failed to load key: " + text.error().text);
    ssh_key raw = nullptr;
    const char* pass = params.passphrase ? params.passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(text->c_str(), pass, no_prompt, nullptr, &raw) != SSH_OK || !raw) {
        if (raw) ssh_key_free(raw);
        if (!key_is_encrypted(*text))
            return err("failed to load key: not a private key this program can read, or a corrupt one");
        if (!params.passphrase) return err("failed to load key: the key is encrypted and no passphrase was given");
        return err("failed to load key: wrong passphrase or corrupt key");
    }
    return KeyHandle(raw);
}

template <class Attempt>
Result<void> run(SshConnection& conn, Attempt attempt, std::string_view refused) {
    int rc;
    while ((rc = attempt()) == SSH_AUTH_AGAIN) {
        // The chain ended while the answer was awaited (a silent server's keepalive
        // limit, or a jump host gone): a refusal, as below.
        if (!conn.wait(-1)) return err(std::string(refused));
    }
    if (rc == SSH_AUTH_SUCCESS) return {};
    // A session that ended while the answer was awaited counts as a refusal.
    if (rc == SSH_AUTH_ERROR && ssh_is_connected(conn.handle()))
        return err("auth error: " + std::string(ssh_get_error(conn.handle())));
    return err(std::string(refused));
}

}  // namespace

Result<void> ssh_authenticate(SshConnection& conn, const ConnectParams& params) {
    ssh_session s = conn.handle();
    if (params.auth == "password") {
        const std::string password = params.password.value_or(std::string());
        return run(
            conn, [&] { return ssh_userauth_password(s, nullptr, password.c_str()); },
            "authentication failed (password)");
    }
    if (params.auth == "key") {
        if (!params.key_path) return err("keyPath is required for key auth");
        auto key = load_key(params);
        if (!key) return key.error();
        // libssh signs RSA keys with the rsa-sha2 algorithm the server announces.
        return run(
            conn, [&] { return ssh_userauth_publickey(s, nullptr, key->get()); }, "authentication failed (key)");
    }
    return err("unsupported auth method: " + params.auth);
}

}  // namespace morvalen::ssh
