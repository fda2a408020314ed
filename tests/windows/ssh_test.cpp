// SSH on Windows under wine against the test sshd of the build machine: logins,
// host keys, jump chains and the session loop on Winsock.
#include <winsock2.h>
#include <windows.h>

#include <random>
#include <thread>

#include "backend_fixture.hpp"
#include "session/commands.hpp"
#include "ssh/commands.hpp"
#include "ssh/connect_params.hpp"

namespace morvalen::testing {
namespace {

// Fixture that gives each test a fresh sshd with one authorized ed25519 key. Tests either call
// ssh::connect_ssh directly, to examine errors and handles, or go through connect and send, which
// use the command layer and a session id.
class WindowsSsh : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the sshd is started.
        if (IsSkipped() || HasFatalFailure()) return;
        sshd_ = RemoteSshd::start();
        ASSERT_TRUE(sshd_);
        key_ = key("id", "ed25519");
        sshd_->authorize(key_ + ".pub");
    }

    ssh::ConnectParams params_of(const json& j) { return *ssh::read_connect_params(j); }

    // Returns the session id, which the command delivers as a JSON string. On failure the test is
    // marked failed and an empty id comes back, because a fatal assertion cannot be used in a
    // function that returns a value.
    std::string connect(const json& p) {
        auto r = call(ssh::cmd_ssh_connect, "ssh_connect", {{"params", p}});
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text).get<std::string>() : std::string();
    }
    // The text travels as base64 because the command's arguments are JSON. It expects success, so
    // a send that should fail has to use call directly.
    void send(const std::string& id, std::string_view text) {
        auto r = call(session::cmd_ssh_send, "ssh_send", {{"sessionId", id}, {"b64", base64_encode(text)}});
        EXPECT_TRUE(r.ok) << r.text;
    }

    std::unique_ptr<RemoteSshd> sshd_;
    std::string key_;
};

TEST_F(WindowsSsh, KeysOfEachKindAndPasswordsLogIn) {
    struct Case {
        const char* name;
        const char* type;
        const char* passphrase;
        const char* format;
        const char* refused;  // libgcrypt's key reader does not read it: the load's text
    };
    const Case cases[] = {
        {"ed", "ed25519", "", "openssh", nullptr},
        {"ed_pass", "ed25519", "correct_horse", "openssh", nullptr},
        {"rsa", "rsa", "", "openssh", nullptr},
        {"rsa_pass", "rsa", "s3cret", "openssh", nullptr},
        {"ecdsa_pass", "ecdsa", "s3cret", "openssh", nullptr},
        {"rsa_pem", "rsa", "", "pem", nullptr},
        {"rsa_pem_pass", "rsa", "s3cret", "pem", nullptr},
        {"ecdsa_pem_pass", "ecdsa", "s3cret", "pem", nullptr},
        {"rsa_pkcs8", "rsa", "", "pkcs8",
         "failed to load key: not a private key this program can read, or a corrupt one"},
        {"rsa_pkcs8_pass", "rsa", "s3cret", "pkcs8", "failed to load key: wrong passphrase or corrupt key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string passphrase = c.passphrase;
        const auto k = key(c.name, c.type, passphrase, c.format);
        sshd_->authorize(k + ".pub");
        auto p = params_of(key_params(*sshd_, k));
        if (!passphrase.empty()) p.passphrase = passphrase;
        auto conn = ssh::connect_ssh(app_, p);
        // Formats that cannot be loaded end here with the exact load error; the wrong-passphrase
        // check below is only for keys that did log in.
        if (c.refused) {
            ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error().text, c.refused);
            continue;
        }
        EXPECT_TRUE(conn) << conn.error().text;
        if (!passphrase.empty()) {
            p.passphrase = "wrong";
            auto refused = ssh::connect_ssh(app_, p);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().text, "failed to load key: wrong passphrase or corrupt key");
        }
    }

    const auto account = host_account();
    // The skip comes after the key cases, so those have run and their failures still count even
    // without a test account.
    if (!account) GTEST_SKIP() << "password logins need the host side to run as root";
    ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = sshd_->port();
    p.user = account->user;
    p.auth = "password";
    p.password = account->password;
    auto conn = ssh::connect_ssh(app_, p);
    EXPECT_TRUE(conn) << conn.error().text;
    p.password = "not-" + account->password;
    auto refused = ssh::connect_ssh(app_, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "authentication failed (password)");
}

TEST_F(WindowsSsh, FirstUseStoresTheHostKeyAndAChangedKeyIsRefused) {
    auto p = params_of(key_params(*sshd_, key_));
    ASSERT_TRUE(ssh::connect_ssh(app_, p));
    const std::string line = "127.0.0.1:" + std::to_string(sshd_->port()) + " " + sshd_->fingerprint() + "\n";
    EXPECT_EQ(read_bytes(known_hosts()), line);
    // A second login with the same key must not append a duplicate line.
    ASSERT_TRUE(ssh::connect_ssh(app_, p));
    EXPECT_EQ(read_bytes(known_hosts()), line);

    auto other = RemoteSshd::start();
    ASSERT_TRUE(other);
    // Pairs the first server's address with another server's fingerprint, which makes the real
    // server look as if its key had changed.
    const std::string foreign = "127.0.0.1:" + std::to_string(sshd_->port()) + " " + other->fingerprint() + "\n";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the connect. Binary mode keeps the newline from becoming CR LF.
    std::ofstream(known_hosts(), std::ios::binary | std::ios::trunc) << foreign;
    auto refused = ssh::connect_ssh(app_, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "HOST_KEY_CHANGED:127.0.0.1:" + std::to_string(sshd_->port()));
    // The refusal must leave the stored key alone; overwriting it would let the next connect
    // succeed.
    EXPECT_EQ(read_bytes(known_hosts()), foreign);
}

TEST_F(WindowsSsh, ClosedPortFailsAtOnceWithTheSystemsText) {
    auto p = params_of(key_params(*sshd_, key_));
    // Starting a server and stopping it again yields a port that was just in use and now has no
    // listener.
    auto gone = RemoteSshd::start();
    ASSERT_TRUE(gone);
    p.port = gone->port();
    gone.reset();
    const auto start = std::chrono::steady_clock::now();
    auto r = ssh::connect_ssh(app_, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("connect failed: ", 0), 0u) << r.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(WindowsSsh, JumpChainsOfOneAndTwoHopsCarryASession) {
    auto jump = RemoteSshd::start();
    ASSERT_TRUE(jump);
    jump->authorize(key_ + ".pub");
    // j2 is the jump server; j1 reaches the target's sshd again, through j2.
    write_servers(server_record("j2", *jump, key_) + server_record("j1", *sshd_, key_, "j2"));
    auto p = key_params(*sshd_, key_);
    p["jumpServerId"] = "j2";
    {
        auto conn = ssh::connect_ssh(app_, params_of(p));
        ASSERT_TRUE(conn) << conn.error().text;
        EXPECT_EQ(conn->jump_handles().size(), 1u);
    }
    const std::string jump_line = "127.0.0.1:" + std::to_string(jump->port()) + " " + jump->fingerprint();
    const std::string target_line = "127.0.0.1:" + std::to_string(sshd_->port()) + " " + sshd_->fingerprint();
    // The order shows the order of the handshakes: the jump server's key is stored first, then
    // that of the target reached through it.
    EXPECT_EQ(read_bytes(known_hosts()), jump_line + "\n" + target_line + "\n");

    // Now the path is j2, then j1, then the target. j1 and the target are the same sshd, so two
    // hops need only two servers.
    p["jumpServerId"] = "j1";
    const auto id = connect(p);
    // The shell drops the empty quotes and prints "two-hops", while the terminal's echo of the
    // typed command still contains them. The wait therefore matches only real output, not the
    // echo; the other tests use the same trick.
    send(id, "echo two-''hops\n");
    EXPECT_TRUE(wait_output(id, "two-hops"));
    // Through the tunnels a large output arrives whole.
    send(id, "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo e''nd\n");
    EXPECT_TRUE(wait_output(id, "end"));
    // At least, not exactly: the session output also holds echoed commands and other shell text.
    EXPECT_GE(session_output(sink_.events(), id).size(), 3000000u);
    send(id, "exit\n");
    EXPECT_EQ(wait_closed(id), "eof");
}

TEST_F(WindowsSsh, EachEndHasItsReasonOnce) {
    const auto id = connect(key_params(*sshd_, key_));
    ASSERT_EQ(id.size(), 36u);
    send(id, "echo to-''stderr >&2; echo $TERM-''done\n");
    EXPECT_TRUE(wait_output(id, "to-stderr"));
    EXPECT_TRUE(wait_output(id, "xterm-256color-done"));
    send(id, "exit\n");
    EXPECT_EQ(wait_closed(id), "eof");
    // Once the shell has exited, the id no longer accepts input and the command reports that as an
    // error.
    EXPECT_EQ(call(session::cmd_ssh_send, "ssh_send", {{"sessionId", id}, {"b64", "eA=="}}).text, "session closed");

    const auto killed = connect(key_params(*sshd_, key_));
    send(killed, "echo up-''now\n");
    // Waiting for output proves the session is running, so the kill hits a live shell. A
    // connection that breaks is reported as "closed", unlike the "eof" of a shell that exits.
    ASSERT_TRUE(wait_output(killed, "up-now"));
    sshd_->kill_connections();
    EXPECT_EQ(wait_closed(killed), "closed");

    const auto dropped = connect(key_params(*sshd_, key_));
    EXPECT_TRUE(call(session::cmd_ssh_disconnect, "ssh_disconnect", {{"sessionId", dropped}}).ok);
    EXPECT_EQ(wait_closed(dropped), "disconnected");
}

TEST_F(WindowsSsh, PtySizeAndResizeReachTheShell) {
    auto p = key_params(*sshd_, key_);
    p["cols"] = 123;
    p["rows"] = 45;
    const auto id = connect(p);
    send(id, "stty size; echo s''ized\n");
    // stty prints rows before columns, so cols 123 and rows 45 read "45 123".
    EXPECT_TRUE(wait_output(id, "45 123"));
    ASSERT_TRUE(call(session::cmd_ssh_resize, "ssh_resize", {{"sessionId", id}, {"cols", 90}, {"rows", 30}}).ok);
    send(id, "stty size; echo re''sized\n");
    EXPECT_TRUE(wait_output(id, "30 90"));
    (void)call(session::cmd_ssh_disconnect, "ssh_disconnect", {{"sessionId", id}});
    EXPECT_EQ(wait_closed(id), "disconnected");
}

TEST_F(WindowsSsh, TenMebibytesInAndOutByteExact) {
    const auto id = connect(key_params(*sshd_, key_));
    // Raw mode without echo stops the terminal from changing or repeating bytes, and exec replaces
    // the shell with cat so no prompt can mix in. READY is printed after stty has run, so the
    // paste cannot arrive before raw mode is on.
    send(id, "stty raw -echo; printf 'RE''ADY'; exec cat\n");
    ASSERT_TRUE(wait_output(id, "READY"));
    const auto before = session_output(sink_.events(), id).size();

    std::string paste(10 * 1024 * 1024, '\0');
    // The fixed seed produces the same bytes on every run.
    std::mt19937 rng(7);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
    // Subtracting one leaves out the terminating NUL: sizeof is 65, so the index runs from 0 to
    // 63.
    for (auto& c : paste) c = alphabet[rng() % (sizeof alphabet - 1)];
    send(id, paste);

    std::string got;
    // Kept outside the predicate so that repeated calls decode only new events. Decoding starts at
    // the first event, so got also contains the output before the paste, and the comparison skips
    // that many bytes.
    std::size_t seen = 0;
    const bool all = sink_.wait_for(
        [&](const std::vector<Event>& ev) {
            for (; seen < ev.size(); ++seen) {
                if (ev[seen].name != "ssh-data") continue;
                auto bytes = base64_decode(json::parse(ev[seen].payload)["b64"].get<std::string>());
                got.append(bytes->begin(), bytes->end());
            }
            return got.size() >= before + paste.size();
        },
        180s);
    ASSERT_TRUE(all) << "got " << got.size() - before << " of " << paste.size();
    EXPECT_TRUE(got.substr(before) == paste);

    // Disconnect ends it promptly even right behind a paste.
    send(id, paste);
    (void)call(session::cmd_ssh_disconnect, "ssh_disconnect", {{"sessionId", id}});
    EXPECT_EQ(wait_closed(id), "disconnected");
}

// Processor time of this process so far.
std::chrono::milliseconds cpu_time() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    // FILETIME counts 100 ns units in two 32-bit halves. Dividing by 10,000 gives milliseconds, so
    // 20,000,000 ticks become 2000 ms.
    auto ticks = [](FILETIME f) { return (std::uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10'000);
}

TEST_F(WindowsSsh, IdleSessionsWaitWithoutSpinning) {
    auto jump = RemoteSshd::start();
    ASSERT_TRUE(jump);
    jump->authorize(key_ + ".pub");
    write_servers(server_record("j", *jump, key_));
    const auto direct = connect(key_params(*sshd_, key_));
    auto p = key_params(*sshd_, key_);
    p["jumpServerId"] = "j";
    const auto tunnelled = connect(p);
    for (const auto& id : {direct, tunnelled}) {
        send(id, "echo id''le\n");
        // Both shells must have answered before the measurement, which keeps login and key
        // exchange out of the counted time.
        ASSERT_TRUE(wait_output(id, "idle"));
    }
    // Two loops that woke for nothing would take the whole time between them.
    const auto before = cpu_time();
    std::this_thread::sleep_for(5s);
    // Process time adds up all threads, so even one loop spinning through the 5 s sleep would use
    // far more than 1.5 s.
    EXPECT_LT(cpu_time() - before, 1500ms);
    for (const auto& id : {direct, tunnelled}) {
        send(id, "echo st''ill\n");
        // A loop that uses no time because it has stalled would pass the check above, so both
        // sessions must still answer.
        EXPECT_TRUE(wait_output(id, "still"));
    }
}

}  // namespace
}  // namespace morvalen::testing
