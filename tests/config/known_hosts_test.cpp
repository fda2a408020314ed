/*
 * Checks lookups and rewrites of the host key file, whose lines have the form "host:port
 * fingerprint", by planting text in a temporary home and comparing the returned status, the error
 * text or the bytes left behind. The lookup table passes a path directly. The other tests call
 * functions without a path, or the forget_host_key command, and these act on the file of the
 * current TempHome, so that object has to exist before the call and live until the file has been
 * read back.
 */
#include "config/known_hosts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "config/temp_home.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using namespace morvalen::config;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;
using S = HostKeyStatus;

TEST(KnownHosts, LookupTable) {
    struct Case {
        std::string_view name, file, host;
        std::uint16_t port;
        std::string_view fp;
        S want;
    };
    // The text before the first blank must equal the whole key: "a:22" does not answer for port 2,
    // whose key is "a:2". A line "a:22 " counts as an entry with an empty fingerprint and gives
    // Changed, while "a:22" without a blank is no entry, so the search goes on to the next line.
    const Case cases[] = {
        {"no file", "", "a", 22, "X", S::Unknown},
        {"match", "a:22 X\n", "a", 22, "X", S::Match},
        {"other key", "a:22 X\n", "a", 22, "Y", S::Changed},
        {"other port", "a:22 X\n", "a", 2222, "X", S::Unknown},
        {"case matters", "a:22 X\n", "A", 22, "X", S::Unknown},
        {"extra blanks", "a:22  X \n", "a", 22, "X", S::Match},
        {"blank without fingerprint", "a:22 \n", "a", 22, "X", S::Changed},
        {"key without blank is skipped", "a:22\na:22 X\n", "a", 22, "X", S::Match},
        {"first line decides", "a:22 Y\na:22 X\n", "a", 22, "X", S::Changed},
        {"whole head only", "a:22 X\n", "a", 2, "X", S::Unknown},
        {"IPv6 without brackets", "::1:22 X\n", "::1", 22, "X", S::Match},
        {"CR LF endings", "b:1 Z\r\na:22 X\r\n", "a", 22, "X", S::Match},
        {"last line without LF keeps its CR", "a:22 X\r", "a", 22, "X", S::Match},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto file = home.root() / "known_hosts";
        // An empty text means that no file is written, so the first row looks up a host in a file
        // that does not exist.
        if (!c.file.empty()) TempHome::write(file, std::string(c.file));
        auto r = check_known_host_in(file, c.host, c.port, c.fp);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, c.want);
    }
}

TEST(KnownHosts, SaveAndForgetRewriteTheFile) {
    struct Case {
        std::string_view name;
        bool save;  // else forget
        std::string before, after;
    };
    // In the second row the old a:22 line goes, CR LF becomes LF, the empty line stays and the new
    // entry is put last, giving "b:1 B\n\nc:2 C\na:22 F\n". A save ends the file with LF, but a
    // forget joins the remaining lines without one, hence "b:1 B".
    const Case cases[] = {
        {"save creates one line", true, "", "a:22 F\n"},
        {"save keeps others and empty lines, new line last", true, "b:1 B\r\n\r\na:22 OLD\r\nc:2 C",
         "b:1 B\n\nc:2 C\na:22 F\n"},
        {"save replaces duplicates", true, "a:22 X\nb:1 B\na:22 Y\n", "b:1 B\na:22 F\n"},
        {"save keeps a bare key line", true, "a:22\n", "a:22\na:22 F\n"},
        {"forget removes every line of the key", false, "a:22 X\r\nb:1 B\r\na:22 Y\r\n", "b:1 B"},
        {"forget the only entry leaves zero bytes", false, "a:22 X\n", ""},
        {"forget keeps a:2", false, "a:2 X\na:22 Y\n", "a:2 X"},
        {"forget without a file creates it empty", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        TestApp t;
        if (!c.before.empty()) TempHome::write(home.known_hosts(), c.before);
        if (c.save) {
            ASSERT_TRUE(save_known_host("a", 22, "F"));
        } else {
            auto r = t.call("forget_host_key", {{"host", "a"}, {"port", 22}});
            ASSERT_EQ(r.text, "null");
        }
        EXPECT_EQ(TempHome::read(home.known_hosts()), c.after);
        struct stat st {};
        ASSERT_EQ(stat(home.known_hosts().c_str(), &st), 0);
        // The mode is checked just for files the call itself created; the mask drops the file type
        // bits from st_mode.
        if (c.before.empty()) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    // The forget leaves a file of zero bytes, and the save after it must not turn that into an
    // empty first line.
    TempHome home;
    ASSERT_TRUE(forget_known_host("a", 22));
    ASSERT_TRUE(save_known_host("a", 22, "F"));
    EXPECT_EQ(TempHome::read(home.known_hosts()), "a:22 F\n");
}

// A save rewrites the whole file, so two that started from the same old text would lose one of the
// lines. Twenty line ends and twenty matches show that the saves took turns.
TEST(KnownHosts, TwentyParallelSavesKeepTwentyLines) {
    TempHome home;
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([i] { ASSERT_TRUE(save_known_host("h" + std::to_string(i), 22, "FP")); });
    for (auto& th : threads) th.join();
    const std::string text = TempHome::read(home.known_hosts());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(*check_known_host("h" + std::to_string(i), 22, "FP"), S::Match) << i;
}

TEST(KnownHosts, UnreadableFileIsNeverRewritten) {
    struct Case {
        std::string name;
        bool folder;
        std::string want;
    };
    const Case cases[] = {
        {"not UTF-8", false, "read known_hosts: the file is not valid UTF-8 text"},
        {"folder at the path", true, "read known_hosts: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // The first line is a good entry and the byte 0xff cannot occur in UTF-8. One bad line
        // therefore makes even the lookup of a:22 fail, and the file is not partly used.
        const std::string bytes = "a:22 X\n\xff\xfe\n";
        if (c.folder) std::filesystem::create_directories(home.known_hosts());
        else TempHome::write(home.known_hosts(), bytes);
        TestApp t;
        EXPECT_EQ(check_known_host("a", 22, "X").error().text, c.want);
        EXPECT_EQ(save_known_host("b", 22, "Y").error().text, c.want);
        EXPECT_EQ(t.call("forget_host_key", {{"host", "a"}, {"port", 22}}).text, c.want);
        if (!c.folder) {
            EXPECT_EQ(TempHome::read(home.known_hosts()), bytes);
        }
    }
}

TEST(KnownHosts, ForgetReportsTheWriteError) {
    TempHome home;
    std::filesystem::create_directories(home.config_dir());
    // The link points into a folder that does not exist. Reading finds no file, which counts as
    // empty, so the forget goes on and fails at the write, as the expected text shows.
    std::filesystem::create_symlink(home.root() / "missing" / "known_hosts", home.known_hosts());
    TestApp t;
    EXPECT_EQ(t.call("forget_host_key", {{"host", "a"}, {"port", 22}}).text,
              "write known_hosts: No such file or directory (os error 2)");
}
