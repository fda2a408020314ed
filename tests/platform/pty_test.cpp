#include "platform/pty.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>

using namespace morvalen::platform;
namespace fs = std::filesystem;

namespace {

// Reads until the end of output; the last status tells how it ended.
PtyReadStatus drain(PtyReader& r, std::string& out) {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        const auto got = r.read(buf);
        if (got.status != PtyReadStatus::Data) return got.status;
        out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got.n));
    }
}

bool wait_reaped(PtyChild& c) {
    pollfd p{c.exit_fd(), POLLIN, 0};
    if (p.fd >= 0) ::poll(&p, 1, 10000);
    return c.try_reap();
}

// What the process's descriptors name, leaving out files (the loader opens
// libraries while the program starts).
std::multiset<std::string> open_terminals_and_pipes(pid_t pid) {
    std::multiset<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(e.path(), ec).string();
        if (target.starts_with("/dev/pt") || target.starts_with("pipe:")) out.insert(target);
    }
    return out;
}

}  // namespace

TEST(DefaultShell, ShellVariableThenPasswordDatabaseThenBinSh) {
    struct Case {
        std::optional<std::string_view> var, passwd;
        std::string want;
    };
    const Case cases[] = {
        {"/usr/bin/zsh", "/bin/bash", "/usr/bin/zsh"}, {"", "/bin/bash", "/bin/bash"},
        {std::nullopt, "/bin/bash", "/bin/bash"},      {std::nullopt, "", "/bin/sh"},
        {std::nullopt, std::nullopt, "/bin/sh"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_default_shell(c.var, c.passwd), c.want);
}

// The shell's exit shows as the end of output (Linux answers EIO), never as a failure.
TEST(Pty, AnExitedProgramEndsTheOutputAfterItsLastBytes) {
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty) << pty.error().text;
    auto child = pty->spawn({"/bin/stty", {}, {}});  // no arguments: prints the settings
    ASSERT_TRUE(child) << child.error().text;
    auto reader = pty->clone_reader();
    ASSERT_TRUE(reader);
    std::string out;
    EXPECT_EQ(drain(*reader, out), PtyReadStatus::End);
    EXPECT_NE(out.find("speed"), std::string::npos) << out;
    EXPECT_NE(out.find("iutf8"), std::string::npos) << out;
    EXPECT_TRUE(wait_reaped(*child));
}

TEST(Pty, AFailedExecIsReportedWithTheSystemMessage) {
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    auto child = pty->spawn({"/nonexistent/program", {}, {}});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
}

// A shell holds nothing of this process but its terminal, so it never keeps
// another session's terminal open; releasing the terminal ends its readers.
TEST(Pty, AShellInheritsOnlyItsTerminalAndReleaseEndsTheOutput) {
    auto other = Pty::open(80, 24);
    ASSERT_TRUE(other);
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);  // without close-on-exec
    auto child = pty->spawn({"/bin/cat", {}, {}});
    ::close(leaky[0]);
    ::close(leaky[1]);
    ASSERT_TRUE(child) << child.error().text;
    const auto fds = open_terminals_and_pipes(child->pid());
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_TRUE(fds.begin()->starts_with("/dev/pts/"));
    EXPECT_EQ(fds.count(*fds.begin()), 3u);

    auto reader = pty->clone_reader();
    ASSERT_TRUE(reader);
    auto ended = std::async(std::launch::async, [&] {
        std::string out;
        return drain(*reader, out);
    });
    { auto released = std::move(*pty); }
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(ended.get(), PtyReadStatus::End);
    child->terminate(std::chrono::milliseconds(500));
    EXPECT_EQ(child->exit_fd(), -1);
}
