// Local sessions on Windows: the console probe as the shell on a pseudo console,
// reached through the session registry as the page reaches it.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include "backend_fixture.hpp"
#include "local/commands.hpp"
#include "platform/paths.hpp"
#include "platform/windows/text.hpp"
#include "session/commands.hpp"
#include "session/output_flow.hpp"

namespace morvalen::testing {
namespace {

// Each test gets its own App wired by hand: events go to sink_, output flows through an OutputFlow
// built on that same sink, and a fresh registry holds the sessions. The tests call the command
// functions directly with the JSON arguments and then read what reached the sink.
class WindowsLocalSession : public ::testing::Test {
protected:
    void SetUp() override {
        app_.events = &sink_;
        app_.output = std::make_shared<session::OutputFlow>(app_.events);
        app_.sessions = std::make_shared<session::SessionManager>();
    }

    // The probe is expected beside the test program. value() throws when the folder cannot be
    // found, which fails the test at once.
    static std::string probe() {
        return platform::windows::to_utf8(
            (platform::executable_dir().value() / L"morvalen_console_probe.exe").wstring());
    }

    // Returns the new session's id, or an empty string after recording a failure, so callers check
    // the id's length before they go on.
    std::string open(json params) {
        auto r = local::cmd_local_connect(Args("local_connect", {{"params", std::move(params)}}), app_);
        EXPECT_TRUE(r) << r.error().text;
        return r ? r->get<std::string>() : std::string();
    }
    Reply send(const std::string& id, std::string_view text) {
        auto r = session::cmd_ssh_send(Args("ssh_send", {{"sessionId", id}, {"b64", base64_encode(text)}}), app_);
        return r ? Reply{true, r->dump()} : Reply{false, r.error().text};
    }
    // The search covers the output gathered for the session, not just what is new, so a needle
    // must be text that no earlier step could have printed. False means 60 seconds passed without
    // it.
    bool wait_output(const std::string& id, const std::string& needle) {
        return sink_.wait_for([&](const auto& ev) { return session_output(ev, id).find(needle) != std::string::npos; },
                              60s);
    }
    // The wait's own result is dropped: after a timeout the list comes back empty and the caller's
    // comparison fails.
    std::vector<std::string> wait_closed(const std::string& id) {
        sink_.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, 60s);
        return closed_reasons(sink_.events(), id);
    }

    // Declared before app_, so it is destroyed after it; app_.events points here for as long as
    // app_ exists.
    CollectingSink sink_;
    App app_;
};

TEST_F(WindowsLocalSession, EchoThenExitEndsOutputWithOneEofAndSendsSucceedUntilDisconnect) {
    const auto id = open({{"shell", probe()}, {"startup", "env TERM"}});
    ASSERT_EQ(id.size(), 36u);
    // The startup line is typed once, with its Enter.
    EXPECT_TRUE(wait_output(id, "env=xterm-256color"));
    ASSERT_TRUE(send(id, "cwd\r\n").ok);
    EXPECT_TRUE(wait_output(id, "cwd="));
    ASSERT_TRUE(send(id, "exit 3\r\n").ok);
    // The whole list is compared, so a second eof or another reason beside it would fail too. The
    // shell's exit code 3 does not show in the reason.
    EXPECT_EQ(wait_closed(id), std::vector<std::string>{"eof"});
    // The registry keeps the session until the page lets it go.
    EXPECT_TRUE(send(id, "late\r\n").ok);
    (void)session::cmd_ssh_disconnect(Args("ssh_disconnect", {{"sessionId", id}}), app_);
    EXPECT_EQ(send(id, "x").text, "no such session");
}

TEST_F(WindowsLocalSession, DisconnectEndsTheShell) {
    const auto id = open({{"shell", probe()}, {"cols", 100}, {"rows", 30}});
    // Waiting for the probe's greeting makes sure the shell is running, so the disconnect ends a
    // live shell and not one still starting.
    ASSERT_TRUE(wait_output(id, "ready"));
    (void)session::cmd_ssh_disconnect(Args("ssh_disconnect", {{"sessionId", id}}), app_);
    EXPECT_EQ(wait_closed(id), std::vector<std::string>{"eof"});
}

TEST_F(WindowsLocalSession, AShellThatCannotStartRepliesTheSpawnText) {
    auto r = local::cmd_local_connect(Args("local_connect", {{"params", {{"shell", "C:\\no\\such\\shell.exe"}}}}),
                                      app_);
    ASSERT_FALSE(r);
    // rfind with position 0 matches only at the start. The system's reason after the colon is left
    // open.
    EXPECT_EQ(r.error().text.rfind("spawn 'C:\\no\\such\\shell.exe' failed: ", 0), 0u) << r.error().text;
    // A failed start must leave no entry in the registry.
    EXPECT_EQ(app_.sessions->size(), 0u);
}

}  // namespace
}  // namespace morvalen::testing
