#include <fcntl.h>

#include "ssh/connection.hpp"
#include "ssh_fixture.hpp"
#include "support/pace.hpp"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

// Both servers accept the same key and share one address, so error texts tell them apart by port.
class JumpTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        target_ = Sshd::start();
        jump_ = Sshd::start();
        ASSERT_TRUE(target_ && jump_);
        key_ = key("id", "ed25519");
        target_->authorize(key_.string() + ".pub");
        jump_->authorize(key_.string() + ".pub");
    }

    // Builds one [[servers]] table. The jump line is left out when the argument is empty, and the
    // trailing blank line lets results be joined with +.
    std::string server(const std::string& id, const Sshd& d, const std::string& jump = "") const {
        std::string s = "[[servers]]\nid = \"" + id + "\"\nname = \"" + id +
                        "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(d.port()) + "\nuser = \"" + login_user() +
                        "\"\nauth = \"key\"\nkeyRef = \"" + key_.string() + "\"\n";
        if (!jump.empty()) s += "jump = \"" + jump + "\"\n";
        return s + "\n";
    }

    std::unique_ptr<Sshd> target_, jump_;
    fs::path key_;
};

TEST_F(JumpTest, ChainsRunThroughTunnelsAndCheckEachHostUnderItsOwnName) {
    // j2 is the jump server; j1 reaches the target's sshd again, through j2.
    write_servers(server("j2", *jump_) + server("j1", *target_, "j2"));
    auto p = key_params(*target_, key_);
    p.jump_server_id = "j2";
    {
        auto conn = ssh::connect_ssh(app_, p);
        ASSERT_TRUE(conn) << conn.error().text;
        EXPECT_EQ(conn->jump_handles().size(), 1u);
    }
    const std::string jump_line = "127.0.0.1:" + std::to_string(jump_->port()) + " " + jump_->host_key_fingerprint();
    const std::string target_line = "127.0.0.1:" + std::to_string(target_->port()) + " " +
                                    target_->host_key_fingerprint();
    // Comparing the whole file also fixes the order: the jump host's key is recorded before the
    // target's, one line each.
    EXPECT_EQ(read_file(known_hosts()), jump_line + "\n" + target_line + "\n");

    // Two levels: target through j1 through j2, the directly reached host first.
    p.jump_server_id = "j1";
    auto two = ssh::connect_ssh(app_, p);
    ASSERT_TRUE(two) << two.error().text;
    // j1 is itself saved with jump j2, so the chain grows by following saved entries: j2, then j1,
    // then the target.
    ASSERT_EQ(two->jump_handles().size(), 2u);
    // libssh made each socket blocking while it connected: every one is set back.
    std::vector<ssh_session> chain = two->jump_handles();
    chain.push_back(two->handle());
    for (ssh_session s : chain) {
        const int fd = ssh_get_fd(s);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK) << "descriptor " << fd;
    }

    // A terminal session through the chain carries bytes both ways.
    json params = {{"host", "127.0.0.1"}, {"port", target_->port()},  {"user", login_user()},
                   {"auth", "key"},       {"keyPath", key_.string()}, {"jumpServerId", "j1"}};
    auto r = test_app_.call("ssh_connect", {{"params", params}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto id = json::parse(r.text).get<std::string>();
    // The shell drops the empty quotes, so its output reads via-jump while the terminal's echo of
    // the typed line keeps them. The wait can only match what the command printed.
    test_app_.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(std::string("echo via-''jump\n"))}});
    EXPECT_TRUE(test_app_.sink.wait_for(
        [&](const auto& ev) { return session_output(ev, id).find("via-jump") != std::string::npos; }, 30s));
    test_app_.call("ssh_disconnect", {{"sessionId", id}});
    EXPECT_TRUE(test_app_.sink.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 30s));
}

TEST_F(JumpTest, ChangedKeyAtTheJumpHostIsRefusedUnderItsName) {
    write_servers(server("j2", *jump_));
    // Another server's key stands under the jump host's address and port.
    const std::string foreign = "127.0.0.1:" + std::to_string(jump_->port()) + " " + target_->host_key_fingerprint() +
                                "\n";
    // The temporary stream closes at the end of the statement, so the entry is in the file before
    // the connection starts.
    std::ofstream(known_hosts(), std::ios::trunc) << foreign;
    auto p = key_params(*target_, key_);
    p.jump_server_id = "j2";
    auto conn = ssh::connect_ssh(app_, p);
    ASSERT_FALSE(conn);
    // The port is the jump host's, not the target's, which shows that the refusal came at the
    // first hop.
    EXPECT_EQ(conn.error().text, "HOST_KEY_CHANGED:127.0.0.1:" + std::to_string(jump_->port()));
    // Nothing learned past the refusal, nothing of the file replaced.
    EXPECT_EQ(read_file(known_hosts()), foreign);
}

TEST_F(JumpTest, FailuresNameTheirLevel) {
    const std::uint16_t dead = free_port();
    // loop-a and loop-b name each other as jump, and self names itself. The entry down points at a
    // port that refuses connections.
    write_servers(server("j2", *jump_) + server("loop-a", *target_, "loop-b") + server("loop-b", *jump_, "loop-a") +
                  server("self", *target_, "self") +
                  "[[servers]]\nid = \"down\"\nname = \"down\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(dead) +
                  "\nuser = \"u\"\nauth = \"key\"\n");
    struct Case {
        std::string name;
        std::optional<std::string> server_id;
        std::string jump;
        std::uint16_t port;
        std::string want_prefix;
    };
    // In the cycle row the target is loop-a and its jump is loop-b, whose own jump is loop-a
    // again. The text names loop-a, not loop-b, because the target's own id counts as visited.
    const Case cases[] = {
        {"unknown jump id", std::nullopt, "nope", target_->port(), "jump host: server not found"},
        {"unreachable jump host", std::nullopt, "down", target_->port(),
         "connect failed: Connection refused (os error 111)"},
        {"dead target port", std::nullopt, "j2", dead,
         "jump tunnel to 127.0.0.1:" + std::to_string(dead) + " failed: "},
        {"cycle", "loop-a", "loop-b", target_->port(), "jump host: jump chain loops back to server loop-a"},
        {"own jump", "self", "self", target_->port(), "jump host: jump chain loops back to server self"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = key_params(*target_, key_);
        p.port = c.port;
        p.server_id = c.server_id;
        p.jump_server_id = c.jump;
        auto conn = ssh::connect_ssh(app_, p);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().text.substr(0, c.want_prefix.size()), c.want_prefix) << conn.error().text;
    }
}

TEST_F(JumpTest, SilentServerEndsTheSessionAfterUnansweredKeepalives) {
    // Taken by reference, since a change to a copy would not reach the sessions.
    auto& limits = ssh::liveness_limits();
    limits.keepalive_interval = 200ms;
    json params = {{"host", "127.0.0.1"},
                   {"port", target_->port()},
                   {"user", login_user()},
                   {"auth", "key"},
                   {"keyPath", key_.string()}};
    auto r = test_app_.call("ssh_connect", {{"params", params}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto id = json::parse(r.text).get<std::string>();
    test_app_.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(std::string("echo re''ady\n"))}});
    ASSERT_TRUE(test_app_.sink.wait_for(
        [&](const auto& ev) { return session_output(ev, id).find("ready") != std::string::npos; }, 30s));

    // Answered keepalives keep an idle session open.
    EXPECT_FALSE(test_app_.sink.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 1500ms));

    // The freeze can fall inside a running interval, so the first one may count short: five
    // intervals of 200 ms less one give the lower bound of 0.8 s. EXPECT does not leave the
    // lambda, so the server is released below even after a timeout.
    const auto t = timed([&] {
        target_->freeze_connections(true);
        EXPECT_TRUE(test_app_.sink.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 30s));
    });
    target_->freeze_connections(false);
    EXPECT_EQ(closed_reasons(test_app_.sink.events(), id), std::vector<std::string>{"closed"});
    // More than 3 unanswered at 200 ms: the fifth silent interval, about 1 s; within
    // 5 s on a quiet machine.
    EXPECT_GE(t.seconds, 0.8);
    EXPECT_LT(t.seconds, t.bound(5.0)) << "slowdown " << t.slowdown;
}

TEST_F(JumpTest, InactivityLimitEndsAnIdleSession) {
    // Only the inactivity limit is shortened, and the test sends no input after connecting.
    ssh::liveness_limits().inactivity = 1500ms;
    json params = {{"host", "127.0.0.1"},
                   {"port", target_->port()},
                   {"user", login_user()},
                   {"auth", "key"},
                   {"keyPath", key_.string()}};
    auto r = test_app_.call("ssh_connect", {{"params", params}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto id = json::parse(r.text).get<std::string>();
    EXPECT_TRUE(test_app_.sink.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 30s));
    EXPECT_EQ(closed_reasons(test_app_.sink.events(), id), std::vector<std::string>{"closed"});
}

}  // namespace
}  // namespace morvalen::testing
