/*
 * Runs connect_ssh against sshd instances started per test, or against a closed port, a mute
 * listener and an unresolvable name, and checks for a usable connection or the exact error text.
 * The key tests share one path: key() makes a key file, authorize() adds its .pub to the server,
 * key_params() turns both into connection parameters, and the test then alters those parameters to
 * get the case it wants. Authorizing has to come before connecting, and a key left out of that
 * step stands for a refused login. The host key tests also read the known hosts file that
 * successive connects share.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "ssh/connection.hpp"
#include "ssh_fixture.hpp"
#include "support/pace.hpp"

namespace morvalen::testing {
namespace {

using ssh::connect_ssh;

class ConnectTest : public SshTest {};

TEST_F(ConnectTest, KeysWithAndWithoutPassphraseAuthenticate) {
    auto d = Sshd::start();
    ASSERT_TRUE(d);
    struct Case {
        std::string name, type, passphrase;
        bool pem;
    };
    // RSA keys only pass when they sign with rsa-sha2: the server refuses SHA-1 "ssh-rsa".
    const Case cases[] = {
        {"ed25519", "ed25519", "", false},
        {"ed25519 with passphrase", "ed25519", "pass phrase", false},
        {"rsa", "rsa", "", false},
        {"rsa pem with passphrase", "rsa", "secret", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from pointer arithmetic, giving id_0 to id_3, so c has to stay a
        // reference into the array; with a copy the subtraction would be meaningless.
        const auto k = key("id_" + std::to_string(&c - cases), c.type, c.passphrase, c.pem);
        d->authorize(k.string() + ".pub");
        auto p = key_params(*d, k);
        if (!c.passphrase.empty()) p.passphrase = c.passphrase;
        auto conn = connect_ssh(app_, p);
        // ASSERT_TRUE returns from the test on failure, so conn is not dereferenced below without
        // a connection.
        ASSERT_TRUE(conn) << conn.error().text;
        EXPECT_NE(conn->handle(), nullptr);
        EXPECT_TRUE(conn->jump_handles().empty());
    }
}

TEST_F(ConnectTest, KeyFailuresHaveTheirTexts) {
    auto d = Sshd::start();
    ASSERT_TRUE(d);
    const auto locked = key("locked", "ed25519", "right");
    const auto pem = key("locked_pem", "rsa", "right", true);
    const auto stranger = key("stranger", "ed25519");  // never authorized
    // The server would accept this key, so the two failures with it can only come from loading the
    // file. The PEM key needs no authorizing, as its case also ends at loading.
    d->authorize(locked.string() + ".pub");

    struct Case {
        std::string name;
        fs::path file;
        // Optional, because no passphrase and a wrong one must give different texts.
        std::optional<std::string> passphrase;
        std::string want;
    };
    const Case cases[] = {
        {"no passphrase", locked, std::nullopt, "failed to load key: the key is encrypted and no passphrase was given"},
        {"wrong passphrase", locked, "bad-guess-51", "failed to load key: wrong passphrase or corrupt key"},
        {"pem without passphrase", pem, std::nullopt,
         "failed to load key: the key is encrypted and no passphrase was given"},
        {"missing file", home_.path() / "nope", std::nullopt,
         "failed to load key: No such file or directory (os error 2)"},
        {"refused key", stranger, std::nullopt, "authentication failed (key)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = key_params(*d, c.file);
        p.passphrase = c.passphrase;
        auto conn = connect_ssh(app_, p);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().text, c.want);
        // The error must not echo the passphrase. The wrong guess is a string that appears in no
        // expected text; a guess such as "wrong" would be found in the message itself.
        if (c.passphrase) {
            EXPECT_EQ(conn.error().text.find(*c.passphrase), std::string::npos);
        }
    }

    auto p = key_params(*d, locked);
    // auth is still the key method here, so the missing path is what gets reported. The loop below
    // then replaces auth and leaves the path unset; "Password" shows that method names are
    // case-sensitive.
    p.key_path.reset();
    EXPECT_EQ(connect_ssh(app_, p).error().text, "keyPath is required for key auth");
    for (const std::string auth : {"agent", "Password", ""}) {
        p.auth = auth;
        EXPECT_EQ(connect_ssh(app_, p).error().text, "unsupported auth method: " + auth);
    }
}

TEST_F(ConnectTest, PasswordRightAndWrong) {
    const auto* account = TestAccount::get();
    if (!account) GTEST_SKIP() << "password tests need root to create a local test account";
    auto d = Sshd::start();
    ASSERT_TRUE(d);
    ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = d->port();
    p.user = account->user;
    p.auth = "password";
    p.password = account->password;
    auto ok = connect_ssh(app_, p);
    EXPECT_TRUE(ok) << ok.error().text;

    // The prefix makes this differ from the real password whatever that is.
    p.password = "not-" + account->password;
    auto bad = connect_ssh(app_, p);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "authentication failed (password)");
    p.password.reset();  // the empty password
    // A missing password reads as a refused login, unlike a missing key path, which has an error
    // of its own.
    EXPECT_EQ(connect_ssh(app_, p).error().text, "authentication failed (password)");
}

TEST_F(ConnectTest, FirstUseStoresTheHostKeyOnceAndAChangedKeyIsRefused) {
    auto d = Sshd::start();
    ASSERT_TRUE(d);
    const auto k = key("id", "ed25519");
    d->authorize(k.string() + ".pub");
    auto p = key_params(*d, k);

    ASSERT_TRUE(connect_ssh(app_, p));
    // One entry is host:port, a space, the fingerprint and a newline. Comparing the whole file
    // with it also proves that there is no second entry.
    const std::string line = "127.0.0.1:" + std::to_string(d->port()) + " " + d->host_key_fingerprint() + "\n";
    EXPECT_EQ(read_file(known_hosts()), line);
    // The content check alone would miss a rewrite with identical bytes; the modification time
    // catches it.
    const auto written = fs::last_write_time(known_hosts());

    ASSERT_TRUE(connect_ssh(app_, p));
    EXPECT_EQ(read_file(known_hosts()), line);
    EXPECT_EQ(fs::last_write_time(known_hosts()), written);

    // Another server's key under this host and port: refused, the file untouched.
    auto other = Sshd::start();
    ASSERT_TRUE(other);
    const std::string foreign = "127.0.0.1:" + std::to_string(d->port()) + " " + other->host_key_fingerprint() + "\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next connect reads it.
    std::ofstream(known_hosts(), std::ios::trunc) << foreign;
    auto refused = connect_ssh(app_, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "HOST_KEY_CHANGED:127.0.0.1:" + std::to_string(d->port()));
    EXPECT_EQ(read_file(known_hosts()), foreign);
}

TEST_F(ConnectTest, KeyLearnedBeforeAFailedLoginStays) {
    auto d = Sshd::start();
    ASSERT_TRUE(d);
    auto p = key_params(*d, key("stranger", "ed25519"));
    EXPECT_EQ(connect_ssh(app_, p).error().text, "authentication failed (key)");
    // The host key is stored before the login is decided, so the refused key does not undo it.
    EXPECT_EQ(read_file(known_hosts()),
              "127.0.0.1:" + std::to_string(d->port()) + " " + d->host_key_fingerprint() + "\n");
}

TEST_F(ConnectTest, ServerSilentDuringAuthenticationEndsAtTheKeepaliveLimit) {
    // The server looks the key up with a command that takes 120 s: it stays silent.
    SshdOptions silent;
    silent.extra_config = "AuthorizedKeysCommand /usr/bin/sleep 120\nAuthorizedKeysCommandUser nobody\n";
    auto d = Sshd::start(silent);
    ASSERT_TRUE(d);
    // This must precede the connect. It changes a shared limits object, not a field of the
    // parameters.
    ssh::liveness_limits().keepalive_interval = std::chrono::milliseconds(200);
    const auto params = key_params(*d, key("id", "ed25519"));
    // Declared outside the lambda so the result outlives the timing; the placeholder error would
    // fail the text check if nothing were assigned.
    Result<ssh::SshConnection> conn = err("not run");
    const auto t = timed([&] { conn = connect_ssh(app_, params); });
    ASSERT_FALSE(conn);
    // A refused key gives the same text, so only the elapsed time below shows when the silence was
    // cut off.
    EXPECT_EQ(conn.error().text, "authentication failed (key)");
    // More than 3 silent intervals of 200 ms, far short of the server's answer: 15 s on
    // a quiet machine, never as long as the server's 120 s.
    EXPECT_LT(t.seconds, std::min(t.bound(15.0), 110.0)) << "slowdown " << t.slowdown;
}

TEST_F(ConnectTest, ClosedPortFailsAtOnce) {
    ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = free_port();
    p.user = "x";
    p.auth = "password";
    auto conn = connect_ssh(app_, p);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text, "connect failed: Connection refused (os error 111)");
}

TEST_F(ConnectTest, SilentListenerTimesOutAfter15Seconds) {
    // Accepts (the kernel completes the handshake from the backlog) and never speaks.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname reads back into the same
    // struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

    ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = ntohs(a.sin_port);
    p.user = "x";
    p.auth = "password";
    Result<ssh::SshConnection> conn = err("not run");
    // The listener stays open until the attempt is over; closing it sooner would end the
    // connection instead of leaving it silent.
    const auto t = timed([&] { conn = connect_ssh(app_, p); });
    ::close(fd);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text, "connect timed out (15s)");
    // At the deadline: on a quiet machine less than 2 s after it.
    EXPECT_GE(t.seconds, 15.0);
    // Only the 2 s of slack grow with the slowdown: at a bound of 6 s the limit is 21 s, while the
    // 15 s deadline stays fixed.
    EXPECT_LT(t.seconds, 15.0 + t.bound(2.0)) << "slowdown " << t.slowdown;
}

TEST_F(ConnectTest, UnknownNameFailsWithTheLookupError) {
    ssh::ConnectParams p;
    // The .invalid top-level domain is reserved and never resolves.
    p.host = "no-such-host.invalid";
    p.port = 22;
    p.user = "x";
    p.auth = "password";
    auto conn = connect_ssh(app_, p);
    ASSERT_FALSE(conn);
    // rfind with position 0 tests for a prefix, leaving the resolver's own wording after it free
    // to vary.
    EXPECT_EQ(conn.error().text.rfind("connect failed: Failed to resolve hostname no-such-host.invalid", 0), 0u)
        << conn.error().text;
}

}  // namespace
}  // namespace morvalen::testing
