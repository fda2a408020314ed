/*
 * Drives real local shells through the app's commands: one opens a terminal and replies with a
 * session id, and the others type, resize or end by that id. Output and the end of a session come
 * back separately, as events in a sink. view_of gathers one session's events into a SessionView,
 * and the wait helpers rebuild that view until a text or an end shows up. Where no event tells
 * whether a program runs, the tests search /proc for its exact arguments.
 */
#include "local/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "base/base64.hpp"
#include "local/params.hpp"
#include "platform/pty.hpp"
#include "session/manager.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::Event;
using morvalen::testing::TestApp;
namespace fs = std::filesystem;

namespace {

// What one session has shown so far, rebuilt from the whole event list at each call.
struct SessionView {
    std::string output;
    // One reason for each end event, kept as a list so that a second end would show.
    std::vector<std::string> closes;
    bool closed_last = false;  // no data after the end event
};

SessionView view_of(const std::vector<Event>& events, const std::string& id) {
    SessionView v;
    for (const auto& e : events) {
        const auto p = json::parse(e.payload);
        if (p["sessionId"] != id) continue;
        if (e.name == "ssh-data") {
            // An event may stop in the middle of a word, so the decoded pieces are joined before
            // anything is searched in them.
            auto bytes = base64_decode(p["b64"].get<std::string>());
            v.output.append(bytes->begin(), bytes->end());
            v.closed_last = false;
        } else {
            // Any event of this session other than data is taken as its end and must carry a
            // reason.
            v.closes.push_back(p["reason"].get<std::string>());
            v.closed_last = true;
        }
    }
    return v;
}

// Pids of live processes whose argument list is exactly args.
std::vector<int> processes_with_args(const std::vector<std::string>& args) {
    std::string want;
    // /proc ends each argument with a zero byte, so {"sleep", "5"} is wanted as sleep, zero, 5,
    // zero. Comparing the whole text keeps "sleep 55" from matching.
    for (const auto& a : args) want += a + '\0';
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        // Only the folders named by a number alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The process may end while it is read.
        const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A single read of at most 256 bytes, so a longer wanted list could never match.
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        // A process that has ended but was not yet collected by its parent has an empty list, so
        // it already counts as gone.
        if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == want) out.push_back(std::stoi(name));
    }
    return out;
}

// The user's own shell may read slow start-up files.
constexpr std::chrono::seconds kDeadline{30};

// For conditions that no event announces. The condition is tested at least once, whatever the
// timeout.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Gives each test its own app and folder. Ids recorded in ids_ are what TearDown ends, so a
// session opened without connect has to be added by hand.
class LocalSessions : public ::testing::Test {
protected:
    LocalSessions() {
        dir_ = fs::temp_directory_path() / ("morvalen-local-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // An interactive bash with job control, without the user's start-up files.
        bash_ = (dir_ / "bash").string();
        // exec puts bash in the place of sh, so no extra process stands between the terminal and
        // the shell. The unnamed stream closes at the end of the statement, so the script is
        // complete before a session runs it.
        std::ofstream(bash_) << "#!/bin/sh\nexec /bin/bash --norc --noprofile -i\n";
        fs::permissions(bash_, fs::perms::owner_all);
    }
    ~LocalSessions() override { fs::remove_all(dir_); }

    // On failure this marks the test as failed, records nothing and returns an empty id.
    std::string connect(json params) {
        auto r = t.call("local_connect", {{"params", std::move(params)}});
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return {};
        // The reply is JSON text, so parsing takes the quotes off the id.
        const auto id = json::parse(r.text).get<std::string>();
        ids_.push_back(id);
        return id;
    }
    // Bytes go in as from a keyboard, so Enter is a carriage return.
    void type(const std::string& id, std::string_view text) {
        auto r = t.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(text)}});
        EXPECT_TRUE(r.ok) << r.text;
    }
    SessionView view(const std::string& id) { return view_of(t.sink.events(), id); }
    // The terminal echoes what is typed, so the needle must be a text that only the answer holds:
    // after typing A$((1))B, the echo cannot satisfy a wait for A1B.
    bool wait_output(const std::string& id, std::string_view needle) {
        return t.sink.wait_for(
            [&](const auto& evs) { return view_of(evs, id).output.find(needle) != std::string::npos; }, kDeadline);
    }
    bool wait_closed(const std::string& id) {
        return t.sink.wait_for([&](const auto& evs) { return !view_of(evs, id).closes.empty(); }, kDeadline);
    }
    // Every session is ended before the sink goes away.
    void TearDown() override {
        // A session that the test already ended is disconnected again and the answer ignored. Its
        // end event is still in the sink, so the wait returns at once.
        for (const auto& id : ids_) {
            t.call("ssh_disconnect", {{"sessionId", id}});
            EXPECT_TRUE(wait_closed(id)) << id;
        }
    }

    TestApp t;
    std::vector<std::string> ids_;
    fs::path dir_;
    std::string bash_;
};

TEST_F(LocalSessions, DefaultsGiveAnXtermOf80By24RunningTheDefaultShell) {
    const auto id = connect(json::object());
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(t.app.sessions->size(), 1u);
    // The echoed command line holds no "S:2", only the shell's answer does.
    type(id, "echo \"S:$(stty size):$TERM:$(basename $(readlink /proc/$$/exe))\"\r");
    // The shell's own executable, whichever rule picked it ($SHELL, the password database or /bin/sh).
    const std::string shell = fs::canonical(platform::default_shell()).filename();
    // stty prints rows before columns. The shell's name was resolved through links because
    // /proc/$$/exe names the real file, for example dash where /bin/sh is a link to it.
    EXPECT_TRUE(wait_output(id, "S:24 80:xterm-256color:" + shell)) << view(id).output;
}

// 65616 is 65536 + 80, so its low 16 bits give 80, both when opening and when resizing.
TEST_F(LocalSessions, SizesAreCutToTheirLow16Bits) {
    struct Case {
        std::string_view name;
        json params;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;
        // In the order of stty, rows first, while params and resize put columns first.
        std::string want;
    };
    // The array form goes by position, with the shell first, columns third and rows fourth: 101,
    // 31 reads back as "31 101".
    const Case cases[] = {
        {"cols 65616 opens 80", {{"cols", 65616}, {"rows", 24}}, {}, "24 80"},
        {"given size", {{"cols", 100}, {"rows", 30}}, {}, "30 100"},
        {"array form", json::array({"/bin/sh", nullptr, 101, 31}), {}, "31 101"},
        {"resize shows", json::object(), {{120, 40}}, "40 120"},
        {"resize 65616 gives 80", {{"cols", 10}, {"rows", 10}}, {{65616, 24}}, "24 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json params = c.params;
        // The array already names its shell. A fixed one for the others keeps the user's start-up
        // files out of the test.
        if (params.is_object()) params["shell"] = "/bin/sh";
        const auto id = connect(params);
        if (c.resize) {
            ASSERT_TRUE(
                t.call("ssh_resize", {{"sessionId", id}, {"cols", c.resize->first}, {"rows", c.resize->second}}).ok);
        }
        // S: and :E frame the size, so a wanted "24 80" is not found inside "124 80" or "24 800".
        type(id, "echo \"S:$(stty size):E\"\r");
        EXPECT_TRUE(wait_output(id, "S:" + c.want + ":E")) << view(id).output;
    }
}

TEST_F(LocalSessions, StartsInCwdWhenItIsAFolderElseInHome) {
    // pwd -P prints a path without links, so the expected folders are resolved in the same way.
    const auto dir = fs::canonical(fs::temp_directory_path());
    // Without a $HOME folder the shell stays in the program's current folder.
    std::error_code ec;
    auto home = fs::canonical(std::getenv("HOME") ? std::getenv("HOME") : "", ec);
    if (ec) home = fs::canonical(fs::current_path());
    struct Case {
        std::string_view name;
        json cwd;
        fs::path want;
    };
    // A path that exists but is no folder is treated like a missing one: the session still opens,
    // in the fallback folder.
    const Case cases[] = {
        {"folder", dir.string(), dir},
        {"missing folder", "/nonexistent/folder", home},
        {"a file", "/etc/hostname", home},
        {"none", nullptr, home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = connect({{"shell", "/bin/sh"}, {"cwd", c.cwd}});
        type(id, "echo \"P:$(pwd -P):E\"\r");
        EXPECT_TRUE(wait_output(id, "P:" + c.want.string() + ":E")) << view(id).output;
    }
}

TEST_F(LocalSessions, AShellThatCannotStartRepliesTheSpawnTextAndLeavesNothing) {
    const auto not_exec = dir_ / "not-executable";
    // A new file gets no execute permission, so starting it fails with error 13 and not with 2.
    std::ofstream(not_exec) << "#!/bin/sh\n";
    struct Case {
        std::string shell, want;
    };
    // A bare name that is found nowhere and an empty name both give the same system error as a
    // missing path, with the shell quoted as it was given.
    const Case cases[] = {
        {"/nonexistent/shell", "spawn '/nonexistent/shell' failed: No such file or directory (os error 2)"},
        {"no-such-shell-anywhere", "spawn 'no-such-shell-anywhere' failed: No such file or directory (os error 2)"},
        {"", "spawn '' failed: No such file or directory (os error 2)"},
        {not_exec.string(), "spawn '" + not_exec.string() + "' failed: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        auto r = t.call("local_connect", {{"params", {{"shell", c.shell}}}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
    }
    // The page got an error and no id, so a session or event left behind would be one it could not
    // end or match.
    EXPECT_EQ(t.app.sessions->size(), 0u);
    EXPECT_TRUE(t.sink.events().empty());
}

TEST_F(LocalSessions, IllFormedParamsAreRefusedWithTheReaderText) {
    const std::string pre = "invalid args `params` for command `local_connect`: ";
    struct Case {
        std::string_view name;
        json args;
        std::string want;
    };
    // A missing params key has a text of its own; the other cases share the prefix. Integers
    // outside the range are invalid values, while null, 1.5 and text are invalid types. 4294967296
    // is 2 to the power of 32, one more than a u32 holds.
    const Case cases[] = {
        {"missing", json::object(), "command local_connect missing required key params"},
        {"text", {{"params", "x"}}, pre + "invalid type: string \"x\", expected struct LocalParams"},
        {"null", {{"params", nullptr}}, pre + "invalid type: null, expected struct LocalParams"},
        {"shell number", {{"params", {{"shell", 5}}}}, pre + "invalid type: integer `5`, expected a string"},
        {"cols null", {{"params", {{"cols", nullptr}}}}, pre + "invalid type: null, expected u32"},
        {"cols negative", {{"params", {{"cols", -1}}}}, pre + "invalid value: integer `-1`, expected u32"},
        {"rows fraction", {{"params", {{"rows", 1.5}}}}, pre + "invalid type: floating point `1.5`, expected u32"},
        {"rows too big",
         {{"params", {{"rows", 4294967296}}}},
         pre + "invalid value: integer `4294967296`, expected u32"},
        {"array too long",
         {{"params", json::array({nullptr, nullptr, 1, 2, nullptr, 0})}},
         pre + "invalid length 6, expected fewer elements in array"},
        {"array bad element",
         {{"params", json::array({nullptr, 3})}},
         pre + "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = t.call("local_connect", c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
    }
    EXPECT_EQ(t.app.sessions->size(), 0u);
}

// Null means absent for the shell here, whereas a null cols is refused in the cases above.
TEST(LocalParams, AbsentAndNullTakeDefaultsAndUnknownKeysAreIgnored) {
    auto p = local::read_local_params(json::parse(R"({"shell":null,"startup":"  ","other":1,"rows":0})"));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->shell);
    EXPECT_FALSE(p->cwd);
    EXPECT_EQ(p->cols, 80u);
    // Zero was given, so the default of 24 does not replace it.
    EXPECT_EQ(p->rows, 0u);
    // Blanks are kept as they are by the reader.
    EXPECT_EQ(p->startup, "  ");
    // Places missing at the end of an array take the defaults, so an empty one is all defaults.
    auto a = local::read_local_params(json::array());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->cols, 80u);
    EXPECT_EQ(a->rows, 24u);
}

TEST_F(LocalSessions, ExitEndsOutputWithOneEofAndSendsSucceedUntilDisconnect) {
    const auto id = connect({{"shell", "/bin/sh"}});
    // Both commands go in as one line, so the exit is already with the shell when the output
    // appears.
    type(id, "echo \"BY$((1))E\"; exit\r");
    ASSERT_TRUE(wait_closed(id));
    auto v = view(id);
    EXPECT_NE(v.output.find("BY1E"), std::string::npos);
    EXPECT_EQ(v.closes, std::vector<std::string>{"eof"});
    EXPECT_TRUE(v.closed_last);

    // The session's loop outlives its output.
    EXPECT_EQ(t.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode("ls\r")}}).text, "null");
    EXPECT_EQ(t.call("ssh_resize", {{"sessionId", id}, {"cols", 90}, {"rows", 20}}).text, "null");
    // The disconnect is what removes the session: before it sends succeed, after it the id is
    // unknown.
    EXPECT_EQ(t.call("ssh_disconnect", {{"sessionId", id}}).text, "null");
    EXPECT_EQ(t.call("ssh_send", {{"sessionId", id}, {"b64", ""}}).text, "no such session");
    // Disconnecting a session whose output has already ended adds no second end event.
    EXPECT_EQ(view(id).closes.size(), 1u);
}

// More input than the terminal holds at once: the loop waits for it to drain
// without blocking, and the bytes arrive whole and in order.
TEST_F(LocalSessions, ThousandsOfSendsArriveWholeAndInOrder) {
    // 2048 sends of 512 bytes make 1048576 bytes.
    constexpr int kSends = 2048, kChunk = 512;
    const auto file = dir_ / "input";
    // Raw mode lifts the terminal's limit on line length and its changes to the bytes, and -echo
    // keeps them out of the output. The split words RE""ADY and DO""NE keep the echoed startup
    // line from looking like the answer. head stops at the exact count, so the shell goes on
    // without an end of file.
    const auto id = connect({{"shell", "/bin/sh"},
                             {"startup", "stty raw -echo; echo RE\"\"ADY; head -c " + std::to_string(kSends * kChunk) +
                                             " > '" + file.string() + "'; echo DO\"\"NE"}});
    // Bytes sent before this point could still meet the terminal in its line mode.
    ASSERT_TRUE(wait_output(id, "READY")) << view(id).output;
    std::string want;
    for (int i = 0; i < kSends; ++i) {
        std::string chunk = std::to_string(i) + ":";
        // Each chunk starts with its number and is filled with one letter, so a lost or swapped
        // one shows: chunk 27 is "27:" and then 509 times b.
        chunk.resize(kChunk, static_cast<char>('a' + i % 26));
        want += chunk;
        // The calls do not wait for their replies, so input piles up faster than the terminal
        // takes it.
        t.dispatcher.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(chunk)}},
                          [](Result<json> r) { EXPECT_TRUE(r) << r.error().text; });
    }
    // DONE is printed after head has ended, so the file is complete when it is read.
    ASSERT_TRUE(wait_output(id, "DONE")) << view(id).output;
    std::ifstream in(file, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got.size(), want.size());
    // Compared as a truth value, so a failure does not print a megabyte of text.
    EXPECT_TRUE(got == want);
}

// A line feed after the carriage return would be a second Enter, read by whatever
// the startup line started.
TEST_F(LocalSessions, TheStartupLineIsTypedOnceWithOneEnter) {
    const auto id = connect({{"shell", "/bin/sh"}, {"startup", "read x; echo \"GOT[$x]\""}});
    type(id, "abc\r");
    ASSERT_TRUE(wait_output(id, "GOT[abc]")) << view(id).output;
    // An extra Enter would have answered the read with an empty line before abc came.
    EXPECT_EQ(view(id).output.find("GOT[]"), std::string::npos);
}

TEST_F(LocalSessions, CtrlCInterruptsTheForegroundProgram) {
    // Makes an argument that other programs are unlikely to have: process 4242 gives 1000.42421,
    // and sleep accepts the fraction.
    const auto arg = "1000." + std::to_string(getpid()) + "1";
    const auto id = connect({{"shell", bash_}, {"startup", "sleep " + arg}});
    // Ctrl-C must not be sent before the program runs, or it would reach the shell alone.
    ASSERT_TRUE(eventually([&] { return !processes_with_args({"sleep", arg}).empty(); }));
    // The terminal turns this byte into an interrupt for the foreground process group.
    type(id, "\x03");
    ASSERT_TRUE(eventually([&] { return processes_with_args({"sleep", arg}).empty(); }));
    // The shell itself has to outlive the interrupt and take the next command.
    type(id, "echo \"A$((1))B\"\r");
    EXPECT_TRUE(wait_output(id, "A1B")) << view(id).output;
}

TEST_F(LocalSessions, DisconnectEndsProgramsThatIgnoreInterruptAndHangUp) {
    for (const std::string& shell : {bash_, std::string("/bin/sh")}) {
        SCOPED_TRACE(shell);
        // The length of the shell's path tells the two rounds apart; /bin/sh adds a 7.
        const auto arg = "1000." + std::to_string(getpid()) + std::to_string(shell.size());
        // Ignored signals stay ignored in the programs a shell starts, so sleep survives both the
        // interrupt and the hang-up, and the disconnect needs a stronger means to end it.
        const auto id = connect({{"shell", shell}, {"startup", "trap '' INT HUP; sleep " + arg}});
        ASSERT_TRUE(eventually([&] { return !processes_with_args({"sleep", arg}).empty(); }));
        type(id, "\x03");
        EXPECT_EQ(t.call("ssh_disconnect", {{"sessionId", id}}).text, "null");
        EXPECT_TRUE(wait_closed(id));
        EXPECT_TRUE(eventually([&] { return processes_with_args({"sleep", arg}).empty(); }));
        EXPECT_EQ(view(id).closes, std::vector<std::string>{"eof"});
    }
}

// Sessions opened at the same moment share no terminal: each one's shell exits
// and that session alone ends.
TEST_F(LocalSessions, SeveralSessionsAtOnceEachEndOnTheirOwn) {
    constexpr int kSessions = 6;
    std::vector<std::future<morvalen::testing::CallResult>> replies;
    for (int i = 0; i < kSessions; ++i) {
        // Real threads, so that the openings overlap. connect is not used here because it appends
        // to ids_ without a lock.
        replies.push_back(std::async(std::launch::async, [&] {
            return t.call("local_connect", {{"params", {{"shell", "/bin/sh"}}}});
        }));
    }
    std::vector<std::string> ids;
    for (auto& r : replies) {
        auto got = r.get();
        ASSERT_TRUE(got.ok) << got.text;
        ids.push_back(json::parse(got.text).get<std::string>());
        // Recorded here on the test's own thread, so TearDown ends these sessions as well.
        ids_.push_back(ids.back());
    }
    for (int i = 0; i < kSessions; ++i) {
        // Session 2 prints M102 while its echo shows M$((2+100)), and no other session prints that
        // text.
        type(ids[i], "echo \"M$((" + std::to_string(i) + "+100))\"; exit\r");
        ASSERT_TRUE(wait_closed(ids[i])) << i;
        const auto mine = "M" + std::to_string(100 + i);
        EXPECT_NE(view(ids[i]).output.find(mine), std::string::npos);
        // Sessions whose turn has not come must still be open: a shared terminal would have ended
        // them together.
        for (int j = i + 1; j < kSessions; ++j) EXPECT_TRUE(view(ids[j]).closes.empty()) << j;
    }
}

// When the page goes, every shell it opened ends, also one whose opening was still
// under way: whichever comes first, nothing is left running that no page can reach.
TEST_F(LocalSessions, PageGoneEndsEveryShellAlsoOnesStillOpening) {
    constexpr int kRounds = 40;
    const auto arg = "2000." + std::to_string(getpid());
    // The programs ignore interrupt and hang-up, so one that was missed would stay and be found in
    // /proc.
    const json params = {{"shell", "/bin/sh"}, {"startup", "trap '' INT HUP; sleep " + arg}};
    std::vector<std::future<Result<json>>> replies;
    for (int i = 0; i < kRounds; ++i) {
        // The reply shares ownership of the promise, since it may come after this turn of the loop
        // is over.
        auto p = std::make_shared<std::promise<Result<json>>>();
        replies.push_back(p->get_future());
        t.dispatcher.call("local_connect", {{"params", params}}, [p](Result<json> r) { p->set_value(std::move(r)); });
        // Called on odd rounds without waiting for the reply, so it can meet an opening at
        // different stages.
        if (i % 2) t.dispatcher.page_gone();
    }
    t.dispatcher.page_gone();
    for (auto& r : replies) {
        auto got = r.get();
        // An opening overtaken by the page's end still replies with an id, and the end event for
        // that id follows.
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_TRUE(wait_closed(got->get<std::string>()));
    }
    EXPECT_EQ(t.app.sessions->size(), 0u);
    EXPECT_TRUE(eventually([&] { return processes_with_args({"sleep", arg}).empty(); }));
    // A page after that opens and keeps its own.
    const auto id = connect({{"shell", "/bin/sh"}});
    // The end of one page does not carry over to sessions opened after it.
    EXPECT_EQ(t.app.sessions->size(), 1u);
    EXPECT_TRUE(view(id).closes.empty());
}

// A sink that holds back output until the test lets it go.
class GateSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        // Blocks whichever thread emits until open is called. The shared future stays ready from
        // then on, so later events pass straight through.
        gate_.wait();
        inner.emit(event, std::move(payload));
    }
    // May be called once only: a promise throws when it is set a second time.
    void open() { open_.set_value(); }
    morvalen::testing::CollectingSink inner;

private:
    // Has to be declared before gate_, which is initialised from it.
    std::promise<void> open_;
    std::shared_future<void> gate_ = open_.get_future().share();
};

TEST(LocalSessionEvents, TheReplyDoesNotWaitForOutputAndEarlyOutputKeepsItsId) {
    TestApp t;
    GateSink gate;
    // Set before the session opens, so that even its first output meets the closed gate.
    t.app.events = &gate;
    // The gate is still closed here, so the call returns only if the reply does not depend on
    // output being delivered. The startup line prints E8Y and exits, which gives output and an end
    // while the page may not know the id yet.
    auto r = t.call("local_connect", {{"params", {{"shell", "/bin/sh"}, {"startup", "echo \"E$((4+4))Y\"; exit"}}}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto id = json::parse(r.text).get<std::string>();
    gate.open();
    ASSERT_TRUE(gate.inner.wait_for([&](const auto& evs) { return !view_of(evs, id).closes.empty(); }));
    const auto v = view_of(gate.inner.events(), id);
    EXPECT_NE(v.output.find("E8Y"), std::string::npos);
    // Held-back events must carry the id that was replied, or the page could not match them to its
    // session.
    for (const auto& e : gate.inner.events()) EXPECT_EQ(json::parse(e.payload)["sessionId"], id);
    t.call("ssh_disconnect", {{"sessionId", id}});
}

}  // namespace
