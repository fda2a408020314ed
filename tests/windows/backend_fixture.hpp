// Shared set-up of the Windows back-end tests: an App with a collecting sink, the
// session and SFTP registries and an in-memory credential store; command calls; the
// roaming folder's servers.toml and known_hosts emptied around every test; key files
// and the test sshd on the build machine (hosts.hpp).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/app.hpp"
#include "base/args.hpp"
#include "base/base64.hpp"
#include "config/store.hpp"
#include "hosts.hpp"
#include "platform/memory_secret_store.hpp"
#include "session/manager.hpp"
#include "session/output_flow.hpp"
#include "sftp/manager.hpp"
#include "ssh/connection.hpp"
#include "support/collecting_sink.hpp"
#include "support/session_events.hpp"

namespace morvalen::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output of one session, decoded and joined.
struct Reply {
    bool ok = false;
    std::string text;  // compact JSON, or the error text
};

// Set-up runs before each test body and TearDown after it, so a test starts with empty
// configuration files and its own App. The registries are created anew each time and shared
// through app_; the sink, pool and credential store are plain members that app_ points to.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees the
        // half-filled app_. TearDown still runs, but it needs none of what follows.
        if (!Hosts::get()) GTEST_SKIP() << "no host side (MORVALEN_TEST_HOSTS): run by tests/suites/windows.sh";
        app_.events = &sink_;
        app_.output = std::make_shared<session::OutputFlow>(app_.events);
        app_.pool = &pool_;
        app_.secrets = &secrets_;
        app_.sessions = std::make_shared<session::SessionManager>();
        app_.sftp = std::make_shared<sftp::SftpManager>();
        // These limits live outside the fixture and are reached by reference, so values set by one
        // test would carry over to the next unless the defaults are put back here.
        ssh::liveness_limits() = ssh::LivenessLimits{};
        // Cleared here as well as in TearDown, because a run that was cut short leaves its files
        // behind.
        clear_config();
        auto d = host_dir();
        ASSERT_TRUE(d);
        dir_ = *d;
    }
    void TearDown() override { clear_config(); }

    static fs::path servers_toml() { return *config::config_file_path(); }
    static fs::path known_hosts() { return servers_toml().parent_path() / L"known_hosts"; }
    static void clear_config() {
        // With an error code, remove does not throw, and a file that is already absent is no
        // error.
        std::error_code ec;
        fs::remove(servers_toml(), ec);
        fs::remove(known_hosts(), ec);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller loads it. Binary mode keeps each \n as written.
    static void write_servers(const std::string& toml) { std::ofstream(servers_toml(), std::ios::binary) << toml; }

    // A key pair in the test's folder; its Unix name (the key's Windows name: win()).
    std::string key(const std::string& name, const std::string& type, const std::string& passphrase = "",
                    const std::string& format = "openssh") {
        const std::string p = dir_.unix(name);
        EXPECT_TRUE(host_keygen(p, type, passphrase, format));
        return p;
    }
    static std::string win(const std::string& unix_path) { return platform_text(win_path(unix_path)); }
    static std::string platform_text(const fs::path& p);

    template <class Command>
    Reply call(Command command, std::string_view name, const json& args) {
        // The command's success or failure is folded into one Reply, so a test can compare plain
        // text either way.
        auto r = command(Args(name, args), app_);
        if (r) return {true, r->dump()};
        return {false, r.error().text};
    }

    json key_params(const RemoteSshd& d, const std::string& unix_key) const {
        return {{"host", "127.0.0.1"},
                {"port", d.port()},
                {"user", host_login_user()},
                {"auth", "key"},
                {"keyPath", win(unix_key)}};
    }

    std::string server_record(const std::string& id, const RemoteSshd& d, const std::string& unix_key,
                              const std::string& jump = "") const {
        // keyRef stands in single quotes, a TOML literal string, so the backslashes of a path such
        // as Z:\tmp\k are kept. In double quotes, \t would turn into a tab.
        std::string s = "[[servers]]\nid = \"" + id + "\"\nname = \"" + id +
                        "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(d.port()) + "\nuser = \"" +
                        host_login_user() + "\"\nauth = \"key\"\nkeyRef = '" + win(unix_key) + "'\n";
        // Must come before the blank line that ends the record, so that it belongs to this server.
        // That blank line lets several records be joined by simple concatenation.
        if (!jump.empty()) s += "jump = \"" + jump + "\"\n";
        return s + "\n";
    }

    bool wait_output(const std::string& id, const std::string& needle, std::chrono::milliseconds t = 60s) {
        return sink_.wait_for([&](const auto& ev) { return session_output(ev, id).find(needle) != std::string::npos; },
                              t);
    }
    std::string wait_closed(const std::string& id) {
        // The result of the wait is not needed: after a timeout the list is empty and the count
        // check below fails. A second close event for the same session fails it too.
        sink_.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 60s);
        auto reasons = closed_reasons(sink_.events(), id);
        EXPECT_EQ(reasons.size(), 1u);
        return reasons.empty() ? "" : reasons[0];
    }

    // The sink, pool and store are declared ahead of app_, which holds their addresses. Members
    // are destroyed in reverse order, so app_ goes while they still exist.
    CollectingSink sink_;
    TaskPool pool_;
    platform::MemorySecretStore secrets_;
    App app_;
    HostDir dir_;
};

inline std::string BackendTest::platform_text(const fs::path& p) {
    const auto& w = p.native();
    std::string out;
    for (wchar_t c : w) out += static_cast<char>(c);  // the tests' paths are ASCII
    return out;
}

}  // namespace morvalen::testing
