/*
 * Checks that the folder entry for file managers is installed, found and removed in the right
 * applications folder, and that its command line survives a real launch. The fixture redirects the
 * environment variables that choose that folder and restores them afterwards, so the tests work
 * inside a temporary tree. Some tests go through the app's commands, others call the platform
 * functions directly. The launch test hands the installed entry to GIO and reads what the started
 * script recorded.
 */
#include "platform/desktop_verb.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/posix/desktop_entry.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace morvalen;

namespace {

// Points HOME and XDG_DATA_HOME into a fresh temporary folder for one test.
class DesktopVerbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/morvalen-verb-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The old values must be saved before the first change below, as TearDown restores from
        // them.
        save("HOME");
        save("XDG_DATA_HOME");
        save("XDG_CONFIG_HOME");
        setenv("HOME", (root_ / "home").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code ec;
        // A test may leave folders without write permission, which would stop the removal. The
        // iterator enters a folder only on its next step, after the loop has given the owner
        // access. The error codes keep a failed cleanup from throwing.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& p : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        // The text is copied because a later setenv may invalidate the pointer. An unset variable
        // is kept as nullopt, so TearDown unsets it instead of leaving it empty.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // Where entries go while XDG_DATA_HOME is unset, as after SetUp. The folder is not created
    // here.
    fs::path default_dir() const { return root_ / "home" / ".local" / "share" / "applications"; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        // Throws if the folder is missing, so callers also prove that it exists. The order is
        // unspecified, which does not matter for the zero or one name expected here.
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kEntry = "morvalen-open-folder.desktop";

TEST_F(DesktopVerbTest, InstallTwiceKeepsOneEntryForThisProgram) {
    morvalen::testing::TestApp t;
    EXPECT_EQ(t.call("context_menu_installed").text, "false");
    // The second round finds its own entry in place and must replace or keep it, not add another.
    for (int i = 0; i < 2; ++i) {
        auto r = t.call("set_context_menu", {{"enabled", true}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
    }
    EXPECT_EQ(t.call("context_menu_installed").text, "true");
    EXPECT_EQ(names_in(default_dir()), std::vector<std::string>{kEntry});

    auto exe = platform::current_exe();
    ASSERT_TRUE(exe);
    std::string text = read(default_dir() / kEntry);
    EXPECT_NE(text.find("Name=Open in Morvalen\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MimeType=inode/directory;\n"), std::string::npos) << text;
    // The expected text only adds quotes, so it presumes that the test program's own path holds no
    // character that needs escaping. The launcher puts the chosen folder in place of %f.
    EXPECT_NE(text.find("Exec=\"" + *exe + "\" --cwd %f\n"), std::string::npos) << text;
}

TEST_F(DesktopVerbTest, RemoveTwiceNeverFails) {
    morvalen::testing::TestApp t;
    ASSERT_TRUE(t.call("set_context_menu", {{"enabled", true}}).ok);
    // The second round has nothing to remove and must still succeed with the same reply.
    for (int i = 0; i < 2; ++i) {
        auto r = t.call("set_context_menu", {{"enabled", false}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(t.call("context_menu_installed").text, "false");
    }
    EXPECT_TRUE(names_in(default_dir()).empty());
}

TEST_F(DesktopVerbTest, DataHomeChoosesTheFolderWhenAbsolute) {
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ASSERT_TRUE(platform::install_folder_verb());
    EXPECT_TRUE(fs::exists(root_ / "data" / "applications" / kEntry));
    EXPECT_FALSE(fs::exists(default_dir()));

    // A relative value is not a valid base directory and is skipped.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    // The entry written under data is still on disk, but the lookup now falls back to the default
    // folder, which has none yet.
    EXPECT_FALSE(platform::folder_verb_installed());
    ASSERT_TRUE(platform::install_folder_verb());
    EXPECT_TRUE(fs::exists(default_dir() / kEntry));
}

TEST(DesktopEntryExec, QuotesReservedCharacters) {
    struct Case {
        std::string_view name, in, want;
    };
    // Two layers of escaping apply. Quoting puts a backslash before a double quote, dollar,
    // backtick or backslash, and the entry file's string rules then double each backslash: a
    // dollar gets two in front, and one backslash becomes four. Newline and tab need only the
    // string layer, and a percent sign is doubled because it starts a field code.
    const Case cases[] = {
        {"plain", "/usr/bin/morvalen", R"("/usr/bin/morvalen")"},
        {"blank", "/opt/my app/morvalen", R"("/opt/my app/morvalen")"},
        {"double quote", "/a\"b", R"("/a\\"b")"},
        {"dollar and backtick", "/a$b`c", R"("/a\\$b\\`c")"},
        {"backslash", "/a\\b", R"("/a\\\\b")"},
        {"percent", "/100%/x", R"("/100%%/x")"},
        {"single quote", "/it's", R"("/it's")"},
        {"newline and tab", "/a\nb\tc", R"("/a\nb\tc")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::detail::exec_quote(c.in), std::optional<std::string>(c.want));
    }
    // Control character 1 has no spelling in the entry, so there is no result. The literal is
    // split because b is a hex digit, and \x01b would be read as the single character 0x1B.
    EXPECT_EQ(platform::detail::exec_quote("/a\x01"
                                           "b"),
              std::nullopt);
}

// The entry is launched by GIO, as a file manager would, for a program whose path
// holds blanks, quotes and the other reserved characters; the program must get
// exactly --cwd and the folder. (No percent sign here: GIO looks the program up
// before it undoes %%, so it refuses such an entry whatever its spelling.)
TEST_F(DesktopVerbTest, LauncherPassesTheFolderToAnOddlyNamedProgram) {
    fs::path dir = root_ / "bin dir" / "it's \"odd\" $HOME `x` \\ end";
    fs::create_directories(dir);
    fs::path prog = dir / "mor valen";
    fs::path out = root_ / "args";
    {
        std::ofstream s(prog);
        // The script writes its own path and its arguments one per line to a side file and then
        // renames it, so once the output exists it is complete.
        s << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$MORVALEN_ARGS_OUT.tmp\"\n"
             "mv \"$MORVALEN_ARGS_OUT.tmp\" \"$MORVALEN_ARGS_OUT\"\n";
    }
    fs::permissions(prog, fs::perms::owner_all);
    // Set before the launch, since the script finds its output file through the inherited
    // environment.
    setenv("MORVALEN_ARGS_OUT", out.c_str(), 1);

    ASSERT_TRUE(platform::install_folder_verb(prog.string()));
    // The blank would split an unquoted argument and a shell would expand $1, so either mistake
    // changes the recorded line.
    fs::path folder = root_ / "my project $1";
    fs::create_directories(folder);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((default_dir() / kEntry).c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Open in Morvalen");
    GFile* file = g_file_new_for_path(folder.c_str());
    // A one-element list on the stack: only the file and the info need releasing, not the list.
    GList files{file, nullptr, nullptr};
    GError* error = nullptr;
    bool launched = g_app_info_launch(G_APP_INFO(info), &files, nullptr, &error);
    // The message is copied before the error is freed, and everything is released before the
    // assertion that may leave the test.
    std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    g_object_unref(file);
    g_object_unref(info);
    ASSERT_TRUE(launched) << why;

    // The launch does not wait for the program to finish, so the test polls for the file; 30
    // seconds is only the limit for a failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(read(out), prog.string() + "\n--cwd\n" + folder.string() + "\n");
    unsetenv("MORVALEN_ARGS_OUT");
}

// Installing into a folder the user cannot write gives the creation error and
// leaves nothing behind. Root ignores permissions, so then a child process drops
// to an unprivileged user first.
TEST_F(DesktopVerbTest, ReadOnlyFolderGivesTheCreateError) {
    fs::create_directories(default_dir());
    // mkdtemp makes the root 0700, which would keep another user out altogether. Opening it and
    // the folders below lets the child reach the applications folder, so the refusal comes from
    // that folder's missing write bit.
    fs::permissions(root_, fs::perms::all);
    for (fs::path p = default_dir(); p != root_; p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
    fs::permissions(default_dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    std::string got;
    if (geteuid() != 0) {
        auto r = platform::install_folder_verb("/usr/bin/morvalen");
        ASSERT_FALSE(r);
        got = r.error().text;
    } else {
        // The child has its own copy of memory, so the error text must come back through a pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // The group has to go first: after setuid the process no longer has the right to
            // change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            auto r = platform::install_folder_verb("/usr/bin/morvalen");
            std::string text = r ? "ok" : r.error().text;
            if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
            // _exit ends the child without running the exit handlers or flushing the buffers it
            // shares by copy with the test program.
            _exit(0);
        }
        // The parent must drop its own write end, or the read loop would never see the end of the
        // data.
        close(fds[1]);
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A status of 2 means the user change failed and 3 that the pipe write failed; in neither
        // case would the text be a valid result.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    EXPECT_EQ(got, "create " + (default_dir() / kEntry).string() + ": Permission denied (os error 13)");
    EXPECT_TRUE(names_in(default_dir()).empty());
    EXPECT_FALSE(platform::folder_verb_installed());
}

}  // namespace
