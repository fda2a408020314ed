// The Windows tests' view of the build machine: tests/windows/test_hosts.cpp runs
// the test sshd there and answers over 127.0.0.1. Wine shows the machine's root
// folder as drive Z:, so files it makes are reached under Z:\.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace morvalen::testing {

// The Windows name of a path of the build machine.
std::filesystem::path win_path(const std::string& unix_path);

// One answer line of the host side without "ok ", or none on a refusal (the reason
// goes to the failing test). Null without MORVALEN_TEST_HOSTS: the tests skip.
class Hosts {
public:
    static Hosts* get();
    std::optional<std::string> ask(const std::string& request);

private:
    std::uintptr_t socket_ = ~std::uintptr_t(0);
    std::string buffer_;
};

// A folder of the build machine, removed when the host side ends.
struct HostDir {
    std::string unix_path;
    std::filesystem::path path() const { return win_path(unix_path); }
    std::string unix(const std::string& name) const { return unix_path + "/" + name; }
};
std::optional<HostDir> host_dir();

// An sshd on 127.0.0.1 of the build machine, stopped at destruction.
class RemoteSshd {
public:
    static std::unique_ptr<RemoteSshd> start();
    ~RemoteSshd();
    std::uint16_t port() const { return port_; }
    std::string fingerprint() const;
    void authorize(const std::string& unix_public_key) const;
    void kill_connections() const;

private:
    int n_ = 0;
    std::uint16_t port_ = 0;
};

// ssh-keygen there: a key pair at unix_path (.pub beside it); format openssh, pem or pkcs8.
bool host_keygen(const std::string& unix_path, const std::string& type, const std::string& passphrase = "",
                 const std::string& format = "openssh");

struct HostAccount {
    std::string user, password;
};
// The password account when the host side runs as root.
std::optional<HostAccount> host_account();
// The user that key logins use.
std::string host_login_user();

}  // namespace morvalen::testing
