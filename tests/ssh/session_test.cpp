/*
 * Drives terminal sessions through the app's commands against one local sshd. ssh_connect returns
 * a session id that later ssh_send, ssh_resize and ssh_disconnect calls carry, while output and
 * the close reason come back as events in the sink. The helpers wait on that sink, so a test can
 * hold back a step until the text proving the previous one has arrived. Marker words are typed
 * with empty quotes inside, which the shell removes, so the terminal's echo of the input cannot
 * pass for output.
 */
#include <random>

#include "session/manager.hpp"
#include "ssh_fixture.hpp"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

class SessionTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        sshd_ = Sshd::start();
        ASSERT_TRUE(sshd_);
        key_ = key("id", "ed25519");
        sshd_->authorize(key_.string() + ".pub");
    }

    json params() const {
        return {{"host", "127.0.0.1"},
                {"port", sshd_->port()},
                {"user", login_user()},
                {"auth", "key"},
                {"keyPath", key_.string()}};
    }

    // Connects; the session id.
    std::string connect(json p) {
        auto r = test_app_.call("ssh_connect", {{"params", std::move(p)}});
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text).get<std::string>() : std::string();
    }

    void send(const std::string& id, std::string_view text) {
        auto r = test_app_.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(text)}});
        EXPECT_TRUE(r.ok) << r.text;
    }

    // Searches the session's whole output so far, so text from an earlier step matches at once; a
    // needle has to be new for the step it proves.
    bool wait_output(const std::string& id, const std::string& needle, std::chrono::milliseconds t = 30s) {
        return test_app_.sink.wait_for(
            [&](const auto& ev) { return session_output(ev, id).find(needle) != std::string::npos; }, t);
    }

    std::string wait_closed(const std::string& id) {
        // The result of the wait is dropped because the count below fails on a timeout as well as
        // on a second close event.
        test_app_.sink.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 30s);
        auto reasons = closed_reasons(test_app_.sink.events(), id);
        EXPECT_EQ(reasons.size(), 1u);
        return reasons.empty() ? "" : reasons[0];
    }

    std::unique_ptr<Sshd> sshd_;
    fs::path key_;
};

TEST_F(SessionTest, ShellRunsAndEachEndHasItsReasonOnce) {
    // Three endings give three reasons: eof when the shell exits, closed when the connection is
    // cut, disconnected when the session is ended by command.
    const auto id = connect(params());
    EXPECT_EQ(id.size(), 36u);
    // Standard error reaches the same stream.
    send(id, "echo to-''stderr >&2; echo $TERM-''done\n");
    EXPECT_TRUE(wait_output(id, "to-stderr"));
    EXPECT_TRUE(wait_output(id, "xterm-256color-done"));
    send(id, "exit\n");
    EXPECT_EQ(wait_closed(id), "eof");
    auto r = test_app_.call("ssh_send", {{"sessionId", id}, {"b64", "eA=="}});
    EXPECT_EQ(r.text, "session closed");

    const auto killed = connect(params());
    send(killed, "echo up-''now\n");
    ASSERT_TRUE(wait_output(killed, "up-now"));
    sshd_->kill_connections();
    EXPECT_EQ(wait_closed(killed), "closed");

    const auto dropped = connect(params());
    EXPECT_TRUE(test_app_.call("ssh_disconnect", {{"sessionId", dropped}}).ok);
    EXPECT_EQ(wait_closed(dropped), "disconnected");
}

TEST_F(SessionTest, PtySizeAndResizeReachTheShell) {
    auto p = params();
    p["cols"] = 123;
    p["rows"] = 45;
    const auto id = connect(p);
    // stty prints rows before columns, so 123 columns by 45 rows read 45 123.
    send(id, "stty size; echo s''ized\n");
    EXPECT_TRUE(wait_output(id, "45 123"));
    ASSERT_TRUE(test_app_.call("ssh_resize", {{"sessionId", id}, {"cols", 90}, {"rows", 30}}).ok);
    send(id, "stty size; echo re''sized\n");
    EXPECT_TRUE(wait_output(id, "30 90"));
    test_app_.call("ssh_disconnect", {{"sessionId", id}});
    wait_closed(id);
}

TEST_F(SessionTest, LargePasteIntoAnEchoingProgramAllComesBack) {
    const auto id = connect(params());
    // Raw mode without echo makes cat the only source of returned bytes and stops the terminal
    // from changing newlines. READY is printed after stty has run, so it also proves the mode is
    // set.
    send(id, "stty raw -echo; printf 'RE''ADY'; exec cat\n");
    ASSERT_TRUE(wait_output(id, "READY"));
    // Size of the output up to READY, which is the offset where the paste starts in got below.
    const auto before = session_output(test_app_.sink.events(), id).size();

    std::string paste(8 * 1024 * 1024, '\0');
    std::mt19937 rng(7);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
    for (auto& c : paste) c = alphabet[rng() % (sizeof alphabet - 1)];
    send(id, paste);

    // Decodes only the events that arrived since the last look.
    std::string got;
    // Lives outside the predicate, which can run many times as events arrive: with 40 events
    // handled, the next call starts at index 40.
    std::size_t seen = 0;
    const bool all = test_app_.sink.wait_for(
        [&](const std::vector<Event>& ev) {
            for (; seen < ev.size(); ++seen) {
                if (ev[seen].name != "ssh-data") continue;
                auto bytes = base64_decode(json::parse(ev[seen].payload)["b64"].get<std::string>());
                got.append(bytes->begin(), bytes->end());
            }
            return got.size() >= before + paste.size();
        },
        60s);
    ASSERT_TRUE(all) << "got " << got.size() - before << " of " << paste.size();
    // A plain comparison keeps 8 MiB of text out of the failure message.
    EXPECT_TRUE(got.substr(before) == paste);

    // Disconnect ends it promptly even right behind a paste.
    send(id, paste);
    test_app_.call("ssh_disconnect", {{"sessionId", id}});
    EXPECT_EQ(wait_closed(id), "disconnected");
}

TEST_F(SessionTest, StartupLineWithThePresetReachesTmux) {
    const auto* account = TestAccount::get();
    if (!account) GTEST_SKIP() << "needs root to create a local test account with its own PATH";
    // A fake tmux first on the account's PATH records its arguments.
    const fs::path bin = account->home / "bin";
    fs::create_directories(bin);
    const fs::path record = account->home / "tmux-args";
    // The arguments are recorded before the marker is printed, so once the marker shows, the
    // record is ready to read.
    std::ofstream(bin / "tmux") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << record.string()
                                << "\necho fake-''tmux-ran\n";
    fs::permissions(bin / "tmux", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                      fs::perms::group_exec | fs::perms::others_exec);
    std::ofstream(account->home / ".profile") << "PATH=" << bin.string() << ":$PATH\n";
    // Comes after the files are made, since root created them and the account must be able to
    // write the record in its home.
    run_command("chown -R " + account->user + " " + account->home.string());

    auto p = params();
    p["user"] = account->user;
    p["auth"] = "password";
    p["password"] = account->password;
    p["startup"] = "  tmux new -A -s main \t";
    p["applyMorvPreset"] = true;
    const auto id = connect(p);
    ASSERT_TRUE(wait_output(id, "fake-tmux-ran", 15s)) << session_output(test_app_.sink.events(), id);
    // The shell has turned each escaped semicolon into an argument of its own, which tmux takes as
    // a command separator, and removed the quotes around ,*:Tc.
    EXPECT_EQ(read_file(record),
              "new\n-A\n-s\nmain\n;\nset\n-g\nmouse\non\n;\nset\n-g\nescape-time\n0\n;\nset\n-ga\n"
              "terminal-overrides\n,*:Tc\n");
    test_app_.call("ssh_disconnect", {{"sessionId", id}});
    wait_closed(id);
}

TEST_F(SessionTest, StoredSecretFillsOnlyWhatThePageLeftOut) {
    const auto locked = key("locked", "ed25519", "stored-pass");
    sshd_->authorize(locked.string() + ".pub");
    ASSERT_TRUE(secrets_.set("srv-1", "stored-pass"));
    auto p = params();
    p["keyPath"] = locked.string();
    p["serverId"] = "srv-1";
    // The parameters carry no passphrase, so opening the locked key depends on the secret stored
    // under srv-1.
    const auto id = connect(p);
    ASSERT_FALSE(id.empty());
    test_app_.call("ssh_disconnect", {{"sessionId", id}});
    wait_closed(id);

    // A passphrase the page sent is never replaced, not even an empty one.
    p["passphrase"] = "";
    const int reads = secrets_.reads;
    auto r = test_app_.call("ssh_connect", {{"params", p}});
    EXPECT_EQ(r.text, "failed to load key: wrong passphrase or corrupt key");
    // Equal counts show that the store was not even asked.
    EXPECT_EQ(secrets_.reads, reads);

    // A failing store ends the call before any network step.
    p.erase("passphrase");
    secrets_.fail = true;
    EXPECT_EQ(test_app_.call("ssh_connect", {{"params", p}}).text, "keyring get: store unreachable");
}

TEST_F(SessionTest, UnreadableParamsAreRefusedByTheHostTexts) {
    // The reader's own text follows a prefix naming the argument and the command; a call without
    // params gets a different text.
    auto r = test_app_.call("ssh_connect", {{"params", {{"host", "h"}, {"user", "u"}}}});
    EXPECT_EQ(r.text, "invalid args `params` for command `ssh_connect`: missing field `auth`");
    EXPECT_EQ(test_app_.call("ssh_connect").text, "command ssh_connect missing required key params");
}

}  // namespace
}  // namespace morvalen::testing
