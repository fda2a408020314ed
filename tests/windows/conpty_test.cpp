/*
 * Tests how the default shell is chosen, how a child's environment is built, how a program is
 * looked up, and how a pseudo console runs a real process. The lookup and merge tests mostly pass
 * in made-up paths and variables, while two reach the process's real PATH and the user's registry
 * key. The console tests start a probe program with open_probe, send it lines with type and wait
 * for the answers in the text that Output gathers on its own thread. Ending follows a fixed order:
 * the process stops, the console is released, the output ends, and only then can the reading
 * thread be joined.
 */
#include "platform/windows/conpty.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/paths.hpp"
#include "platform/windows/text.hpp"

using namespace morvalen;
using namespace morvalen::platform::windows;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(DefaultShell, PwshOnPathElsePowershell) {
    struct Case {
        const char* name;
        std::optional<std::wstring> path;
        std::set<std::wstring> present;  // paths that exist
        const char* want;
    };
    // 0xD800 is the first half of a surrogate pair without its second half. The whole PATH is then
    // disregarded, even though its first piece, C:\a, would have matched.
    const std::wstring lone_surrogate = std::wstring(L"C:\\a;") + wchar_t(0xD800);
    // Each piece between semicolons is joined with pwsh.exe and looked up. C:\a;C:\b asks for
    // C:\b\pwsh.exe in second place, an empty piece asks for plain pwsh.exe, and C:\a:C:\b stays
    // one piece that matches nothing.
    const Case cases[] = {
        {"no PATH", std::nullopt, {L"pwsh.exe"}, "powershell.exe"},
        {"not valid Unicode", lone_surrogate, {L"C:\\a\\pwsh.exe"}, "powershell.exe"},
        {"found in the second piece", L"C:\\a;C:\\b", {L"C:\\b\\pwsh.exe"}, "pwsh.exe"},
        {"nowhere", L"C:\\a;C:\\b", {L"C:\\c\\pwsh.exe"}, "powershell.exe"},
        {"empty piece: the bare name", L"C:\\a;;C:\\b", {L"pwsh.exe"}, "pwsh.exe"},
        {"quotes are kept", L"\"C:\\q\"", {L"C:\\q\\pwsh.exe"}, "powershell.exe"},
        {"a folder of that name counts", L"C:\\d", {L"C:\\d\\pwsh.exe"}, "pwsh.exe"},
        {"colon is no separator", L"C:\\a:C:\\b", {L"C:\\b\\pwsh.exe"}, "powershell.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> asked;
        // Stands in for the file system. The comparison is exact, so a path that still carries the
        // quotes from PATH does not equal the unquoted one in the set.
        auto exists = [&](const fs::path& p) {
            asked.push_back(p.wstring());
            return c.present.count(p.wstring()) > 0;
        };
        EXPECT_EQ(choose_default_shell(c.path ? std::optional<std::wstring_view>(*c.path) : std::nullopt, exists),
                  c.want);
    }
}

TEST(DefaultShell, TheRealPathOfThisProcess) {
    const fs::path dir = fs::temp_directory_path() / L"morvalen-pwsh";
    fs::create_directories(dir);
    // An empty file is enough, since only its presence is asked for and nothing is run.
    std::ofstream(dir / "pwsh.exe") << "";
    // An environment variable holds at most 32,767 characters, so with the terminator this buffer
    // fits whatever PATH contains.
    wchar_t old[32768];
    const DWORD n = GetEnvironmentVariableW(L"PATH", old, 32768);
    const std::wstring saved(old, n);
    SetEnvironmentVariableW(L"PATH", (L"C:\\nowhere;" + dir.wstring()).c_str());
    EXPECT_EQ(default_shell(), "pwsh.exe");
    SetEnvironmentVariableW(L"PATH", L"C:\\nowhere");
    EXPECT_EQ(default_shell(), "powershell.exe");
    // A null value deletes the variable, which is a different case from a PATH without a match.
    SetEnvironmentVariableW(L"PATH", nullptr);
    EXPECT_EQ(default_shell(), "powershell.exe");
    // PATH belongs to the whole process, so later tests and the programs they start depend on it
    // being put back.
    SetEnvironmentVariableW(L"PATH", saved.c_str());
    fs::remove_all(dir);
}

TEST(ShellEnvironment, MachineThenUserThenOverrides) {
    const EnvVars own = {{L"Path", L"C:\\own"}, {L"TERM", L"dumb"}, {L"USERNAME", L"me"}, {L"KEEP", L"1"}};
    const EnvVars machine = {{L"PATH", L"C:\\machine"}, {L"USERNAME", L"SYSTEM"}, {L"OS", L"Windows_NT"}};
    const EnvVars user = {{L"path", L"C:\\user"}, {L"Temp", L"C:\\t"}, {L"os", L"mine"}};
    const EnvVars overrides = {{L"TERM", L"xterm-256color"}};
    const EnvVars env = merge_environment(own, machine, user, overrides);
    // Names match without regard to case, so Path, PATH and path are one variable. PATH is the one
    // that is joined, machine part first. The process's own C:\own is dropped.
    EXPECT_EQ(find_var(env, L"PATH"), L"C:\\machine;C:\\user");
    EXPECT_EQ(find_var(env, L"USERNAME"), L"me") << "the machine's USERNAME is left out";
    // For other names the later source wins: the user's os replaces the machine's OS.
    EXPECT_EQ(find_var(env, L"OS"), L"mine");
    EXPECT_EQ(find_var(env, L"term"), L"xterm-256color");
    EXPECT_EQ(find_var(env, L"KEEP"), L"1");
    EXPECT_EQ(find_var(env, L"TEMP"), L"C:\\t");
    std::size_t paths = 0;
    // Looks for PATH in whatever case, because a second spelling left in the list would give the
    // child two competing entries. The length -1 means null-terminated, and TRUE ignores case.
    for (const auto& [n, v] : env) paths += CompareStringOrdinal(n.c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL;
    EXPECT_EQ(paths, 1u);

    const std::wstring block = environment_block({{L"b", L"2"}, {L"A", L"1"}, {L"=C:", L"C:\\"}});
    // The length is given because the text contains nulls: 7 characters and a null, then 3 and a
    // null twice, then the closing null, which makes 8 + 4 + 4 + 1 = 17. The entries come out
    // sorted by name, although b was passed in first.
    EXPECT_EQ(block, std::wstring(L"=C:=C:\\\0A=1\0b=2\0\0", 17));
    // Even an empty block needs two nulls.
    EXPECT_EQ(environment_block({}), std::wstring(L"\0\0", 2));

    // The registry's variables reach the base environment.
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so a new profile without it works too.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = L"%SystemRoot%\\morvalen";
    // The size is in bytes and includes the terminator: the 21 characters of the value give (21 +
    // 1) * 2 = 44.
    RegSetValueExW(key, L"MORVALEN_EXPANDED", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    const auto stored = find_var(registry_environment(false), L"MORVALEN_EXPANDED");
    // Removed before the first check, so a failing ASSERT cannot leave the test's variable in the
    // user's registry.
    RegDeleteValueW(key, L"MORVALEN_EXPANDED");
    RegCloseKey(key);
    ASSERT_TRUE(stored);
    // No percent sign may remain: %SystemRoot% has to be replaced by the folder it stands for.
    EXPECT_EQ(stored->find(L'%'), std::wstring::npos) << to_utf8(*stored);
    EXPECT_NE(stored->find(L"\\morvalen"), std::wstring::npos);
}

TEST(ShellLookup, PathThenPathext) {
    const std::set<std::wstring> present = {L"C:\\b\\pwsh.exe", L"C:\\a\\tool.COM", L"C:\\c\\plain"};
    auto exists = [&](const fs::path& p) { return present.count(p.wstring()) > 0; };
    EXPECT_EQ(find_program(L"pwsh.exe", L"C:\\a;C:\\b", std::nullopt, exists), fs::path(L"C:\\b\\pwsh.exe"));
    // The endings are tried in turn: tool.EXE is not in the set, tool.COM is.
    EXPECT_EQ(find_program(L"tool", L"C:\\a", L".EXE;.COM", exists), fs::path(L"C:\\a\\tool.COM"));
    EXPECT_EQ(find_program(L"tool", L"C:\\a", std::nullopt, exists), std::nullopt) << ".EXE alone without PATHEXT";
    // A name without an ending is also tried as it stands.
    EXPECT_EQ(find_program(L"plain", L"C:\\c", std::nullopt, exists), fs::path(L"C:\\c\\plain"));
    EXPECT_EQ(find_program(L"missing.exe", L"C:\\a;C:\\b", std::nullopt, exists), std::nullopt);
    EXPECT_EQ(find_program(L"pwsh.exe", std::nullopt, std::nullopt, exists), std::nullopt);
}

// The console's output as one growing text, read on a thread of its own.
class Output {
public:
    explicit Output(ConPtyReader reader) : thread_([this, r = std::move(reader)]() mutable { run(r); }) {}
    ~Output() {
        // Blocks until the output has ended, so the console must be released before this object is
        // destroyed.
        if (thread_.joinable()) thread_.join();
    }
    // Searches all output since the start, so text from an earlier answer also counts. A test that
    // asks twice has to wait for something that differs.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return text_.find(text) != std::string::npos; });
    }
    std::optional<std::string> wait_end(std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mu_);
        // An empty result means the time ran out, which keeps a hanging reader apart from both
        // ways of ending.
        if (!cv_.wait_for(lock, timeout, [&] { return ended_.has_value(); })) return std::nullopt;
        return ended_;
    }
    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    void run(ConPtyReader& reader) {
        std::vector<std::uint8_t> buf(8192);
        for (;;) {
            // Read without holding the lock, since a read can block for long and the waiting test
            // needs the lock to look at the text.
            const auto r = reader.read(buf);
            std::lock_guard lock(mu_);
            if (r.status == ConPtyReadStatus::Data) {
                text_.append(reinterpret_cast<const char*>(buf.data()), r.n);
            } else {
                ended_ = r.status == ConPtyReadStatus::End ? "eof" : "closed";
            }
            cv_.notify_all();
            // The lock is still held here. After the end there is nothing more to read, and
            // returning is what lets the destructor's join finish.
            if (ended_) return;
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
    std::optional<std::string> ended_;
    // Declared last, because the thread starts in the constructor and at once uses the mutex, the
    // condition and the text, which must exist by then.
    std::thread thread_;
};

// Destroyed bottom up: the console is released first, which ends the output that
// the reading thread waits for.
struct Session {
    // Held by pointer because the thread has captured the object's address. Moving a Session then
    // moves only the pointer.
    std::unique_ptr<Output> output;
    ConPtyProcess process;
    ConPtyWriter writer;
    ConPty pty;
};

std::string probe_path() {
    return to_utf8((platform::executable_dir().value() / L"morvalen_console_probe.exe").wstring());
}

Session open_probe(std::optional<std::string> cwd = std::nullopt, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    Session s;
    auto pty = ConPty::open(cols, rows);
    EXPECT_TRUE(pty) << pty.error().text;
    s.pty = std::move(*pty);
    auto process = s.pty.spawn({probe_path(), {{"TERM", "xterm-256color"}}, cwd});
    EXPECT_TRUE(process) << process.error().text;
    if (process) s.process = std::move(*process);
    auto reader = s.pty.clone_reader();
    EXPECT_TRUE(reader) << reader.error().text;
    auto writer = s.pty.take_writer();
    EXPECT_TRUE(writer) << writer.error().text;
    s.writer = std::move(*writer);
    s.output = std::make_unique<Output>(std::move(*reader));
    return s;
}

bool type(Session& s, std::string_view line) {
    // The probe skips \r and acts on \n, so the line takes effect only with the \n.
    const std::string text = std::string(line) + "\r\n";
    return s.writer.write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).ok();
}

// Only Wine's ntdll exports this function, so its presence tells the two systems apart.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace

TEST(ConPty, ShellsStandardHandlesAreTheConsoles) {
    // A shell writes to its standard handles. Wine gives a child the standard handles
    // of the process that started it, not those of its pseudo console: the output goes
    // to that process's console instead of the pipe. The probe of the other tests
    // writes to the console's buffers (CONOUT$) itself.
    SetEnvironmentVariableW(L"MORVALEN_PROBE_STD", L"1");
    Session s = open_probe();
    // The probe took its copy of the environment when it was started. Clearing the variable now
    // keeps the later tests' probes on the console's own buffers.
    SetEnvironmentVariableW(L"MORVALEN_PROBE_STD", nullptr);
    const bool reached = s.output->wait_for("ready", under_wine() ? 5s : 20s);
    (void)s.process.terminate();
    s.process.wait(60000);
    // Must precede the returns below: it ends the output, without which the reading thread could
    // not be joined.
    s.pty = ConPty();
    // Skips only when the text really failed to arrive, so a Wine that passes the right handles
    // runs the check in full.
    if (!reached && under_wine())
        GTEST_SKIP() << "wine hands the child the parent's standard handles instead of the pseudo console's";
    EXPECT_TRUE(reached) << s.output->text();
}

TEST(ConPty, EchoEnvironmentAndStartingFolder) {
    const fs::path dir = fs::temp_directory_path() / L"morvalen conpty \u00e9";
    fs::create_directories(dir);
    Session s = open_probe(to_utf8(dir.wstring()));
    ASSERT_TRUE(s.output->wait_for("ready"));
    ASSERT_TRUE(type(s, "env TERM"));
    // The value comes from the override that open_probe passes to spawn, so this shows it arriving
    // in the child.
    EXPECT_TRUE(s.output->wait_for("env=xterm-256color")) << s.output->text();
    ASSERT_TRUE(type(s, "cwd"));
    EXPECT_TRUE(s.output->wait_for("cwd=" + to_utf8(dir.wstring()))) << s.output->text();
    // Exit: the process ends with its code; releasing the console ends the output.
    ASSERT_TRUE(type(s, "exit 3"));
    EXPECT_EQ(s.process.wait(60000), 3u);
    s.pty = ConPty();
    EXPECT_EQ(s.output->wait_end().value_or("none"), "eof");
    // Assignment goes member by member from the top, so the old Output is joined first. That
    // returns only because the console was released above. The folder is removed after the process
    // that had it as its current folder is gone.
    s = Session();
    fs::remove_all(dir);
}

TEST(ConPty, MissingFolderStartsInTheProfile) {
    Session s = open_probe("C:\\no\\such\\folder");
    ASSERT_TRUE(s.output->wait_for("ready"));
    ASSERT_TRUE(type(s, "cwd"));
    const auto profile = platform::home_dir();
    ASSERT_TRUE(profile);
    EXPECT_TRUE(s.output->wait_for("cwd=" + to_utf8(profile->wstring()))) << s.output->text();
    ASSERT_TRUE(s.process.terminate());
}

TEST(ConPty, Resize) {
    Session s = open_probe(std::nullopt, 100, 30);
    ASSERT_TRUE(s.output->wait_for("ready"));
    ASSERT_TRUE(type(s, "size"));
    EXPECT_TRUE(s.output->wait_for("size=100x30")) << s.output->text();
    if (auto r = s.pty.resize(132, 43); !r) {
        if (under_wine()) GTEST_SKIP() << "wine does not resize a pseudo console: " << r.error().text;
        FAIL() << r.error().text;
    }
    ASSERT_TRUE(type(s, "size"));
    // The new size differs from the first answer, so the earlier size=100x30 in the gathered text
    // cannot satisfy this wait.
    EXPECT_TRUE(s.output->wait_for("size=132x43")) << s.output->text();
}

TEST(ConPty, CloseEndsTheShellThenTheOutput) {
    Session s = open_probe();
    ASSERT_TRUE(s.output->wait_for("ready"));
    // Close: the process ends with code 1, and releasing the console ends the output.
    ASSERT_TRUE(s.process.terminate());
    EXPECT_EQ(s.process.wait(60000), 1u);
    s.pty = ConPty();
    EXPECT_EQ(s.output->wait_end().value_or("none"), "eof");
}

TEST(ConPty, SpawnFailureIsTheSystemsMessage) {
    auto pty = ConPty::open(80, 24);
    ASSERT_TRUE(pty) << pty.error().text;
    auto process = pty->spawn({"C:\\no\\such\\shell.exe", {}, std::nullopt});
    ASSERT_FALSE(process);
    // Code 2 is the system's file not found. Only the number is checked, as the message text
    // depends on the language of Windows.
    EXPECT_NE(process.error().text.find("(os error 2)"), std::string::npos) << process.error().text;
    // The pieces can still be had and released after a failed spawn.
    EXPECT_TRUE(pty->clone_reader());
    EXPECT_TRUE(pty->take_writer());
    // The writer can be taken once; a second request fails.
    EXPECT_FALSE(pty->take_writer());
}

TEST(ConPty, HandlesReturnToTheirBaseline) {
    DWORD before = 0, after = 0;
    auto cycle = [] {
        Session s = open_probe();
        EXPECT_TRUE(s.output->wait_for("ready"));
        EXPECT_TRUE(s.process.terminate());
        s.process.wait(60000);
    };
    // One cycle runs before the first count, so handles that the process opens once and keeps are
    // part of the baseline.
    cycle();
    GetProcessHandleCount(GetCurrentProcess(), &before);
    for (int i = 0; i < 20; ++i) cycle();
    GetProcessHandleCount(GetCurrentProcess(), &after);
    // The margin of 4 allows for unrelated handles. A single handle lost in each of the 20 cycles
    // would add 20 and fail.
    EXPECT_LE(after, before + 4);
}
