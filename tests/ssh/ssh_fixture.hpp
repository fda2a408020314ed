// Shared set-up of the SSH tests: a private HOME and configuration folder, an
// in-memory credential store, key files and the sshd harness.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "platform/secret_store.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"
#include "ssh/detail/config_api.hpp"
#include "support/session_events.hpp"
#include "support/sshd.hpp"
#include "support/test_app.hpp"

namespace morvalen::testing {

class MemorySecrets : public platform::SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override {
        std::lock_guard lock(mu_);
        ++reads;
        if (fail) return err("keyring get: store unreachable");
        auto it = map_.find(std::string(id));
        if (it == map_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Result<void> set(std::string_view id, std::string_view secret) override {
        std::lock_guard lock(mu_);
        map_[std::string(id)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view id) override {
        std::lock_guard lock(mu_);
        map_.erase(std::string(id));
        return {};
    }
    int reads = 0;
    bool fail = false;

private:
    std::mutex mu_;
    std::map<std::string, std::string> map_;
};

inline std::string current_user() { return command_output("id -un").substr(0, command_output("id -un").find('\n')); }

// The dedicated account when there is one: its login shell starts quickly, while
// the current user's profile may take seconds.
inline std::string login_user() {
    const auto* account = TestAccount::get();
    return account ? account->user : current_user();
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SshTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
        fs::create_directories(home_.path() / ".config");
        test_app_.app.secrets = &secrets_;
        ssh::liveness_limits() = ssh::LivenessLimits{};  // tests that shorten them run in one process
    }

    fs::path known_hosts() const { return config::config_file_path()->parent_path() / "known_hosts"; }
    fs::path servers_toml() const { return *config::config_file_path(); }

    void write_servers(const std::string& toml) {
        fs::create_directories(servers_toml().parent_path());
        std::ofstream(servers_toml()) << toml;
    }

    // A key pair in the temporary folder, authorized on the given servers.
    fs::path key(const std::string& name, const std::string& type, const std::string& passphrase = "",
                 bool pem = false) {
        const fs::path p = home_.path() / name;
        make_key(p, type, passphrase, pem);
        return p;
    }

    ssh::ConnectParams key_params(const Sshd& d, const fs::path& key_file) const {
        ssh::ConnectParams p;
        p.host = "127.0.0.1";
        p.port = d.port();
        p.user = login_user();
        p.auth = "key";
        p.key_path = key_file.string();
        return p;
    }

    TempDir home_;
    MemorySecrets secrets_;
    TestApp test_app_;
    App& app_ = test_app_.app;
};

// Output of one session, decoded and joined, for waiting on text.
}  // namespace morvalen::testing
