// Test harness: Debian's sshd on a free 127.0.0.1 port with its own host key,
// configuration and authorized_keys in a temporary folder; stopped at destruction.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace morvalen::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs a shell command line; its exit code.
int run_command(const std::string& line);
// Runs a command line and returns its standard output.
std::string command_output(const std::string& line);

// ssh-keygen: a new key pair at path (path.pub beside it). type: ed25519 or rsa.
void make_key(const fs::path& path, const std::string& type, const std::string& passphrase = "", bool pem = false);

struct SshdOptions {
    std::string host_key_type = "ed25519";
    std::string extra_config;  // appended to sshd_config
};

class Sshd {
public:
    // Fails the calling test (ADD_FAILURE) and returns null when sshd does not come up.
    static std::unique_ptr<Sshd> start(SshdOptions options = {});
    ~Sshd();

    std::uint16_t port() const { return port_; }
    const fs::path& dir() const { return dir_.path(); }
    // The host key's fingerprint as `ssh-keygen -l -E sha256` prints it.
    std::string host_key_fingerprint() const;
    void authorize(const fs::path& public_key) const;
    // Kills every process sshd started for its connections (the listener stays).
    void kill_connections() const;
    // How many processes sshd runs for its connections now.
    std::size_t connection_processes() const;
    // Whether one of them runs the program called `name` (its comm).
    bool runs(const std::string& name) const;
    // Stops (SIGSTOP) or resumes (SIGCONT) every connection process: a silent peer.
    void freeze_connections(bool frozen) const;
    std::string log() const;

private:
    Sshd() = default;
    void reader();

    TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string log_;
};

// A local account with a random password, for password authentication; only
// possible as root. Created once per process, removed at exit.
struct TestAccount {
    std::string user;
    std::string password;
    fs::path home;
    static const TestAccount* get();  // null when not running as root
};

// A free TCP port on 127.0.0.1 (bound and released).
std::uint16_t free_port();

}  // namespace morvalen::testing
