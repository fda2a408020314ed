/*
 * Checks how the configuration is stored, found and reported. Most tests build a TempHome, prepare
 * servers.toml or leave it absent, run named commands through TestApp, and compare the reply text
 * and the file's bytes with exact expectations; two tests call the parser and the path functions
 * directly. The TempHome comes before the TestApp in each test, so the environment already points
 * into the temporary folder when the app is built, and it outlives the app. Commands share state
 * through the file, which is why a save can be checked by reading the file or by a later
 * load_config.
 */
#include "config/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/temp_home.hpp"
#include "config/toml_io.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using namespace morvalen::config;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;

namespace {

// The raw string starts with a line break, which becomes the blank line between the top-level keys
// and the [settings] header when a test joins the parts. The keybinds table stands last because
// any plain key written after its header would belong to keybinds instead of settings.
const std::string kDefaultSettingsToml = R"(
[settings]
theme = "tokyo-night"
font = "JetBrains Mono"
fontSize = 14
scrollback = 100000
cursorStyle = "bar"
cursorBlink = true
copyOnSelect = false
lineHeight = 1.0
termPadBottom = 0
rightClick = "menu"
defaultShell = ""
restoreSessions = true
startupMode = ""
pinnedServers = []
autoReconnect = true
visualBell = false
agentDetect = true
notifyEnabled = true
notifyAgentsOnly = true
pasteUpload = false

[settings.keybinds]
)";

// Compared as text, so the key order counts. Here keybinds sits between pinnedServers and
// autoReconnect, while the TOML form has to move it to the end.
const std::string kDefaultSettingsJson =
    R"({"theme":"tokyo-night","font":"JetBrains Mono","fontSize":14,"scrollback":100000,"cursorStyle":"bar",)"
    R"("cursorBlink":true,"copyOnSelect":false,"lineHeight":1.0,"termPadBottom":0,"rightClick":"menu",)"
    R"("defaultShell":"","restoreSessions":true,"startupMode":"","pinnedServers":[],"keybinds":{},)"
    R"("autoReconnect":true,"visualBell":false,"agentDetect":true,"notifyEnabled":true,"notifyAgentsOnly":true,)"
    R"("pasteUpload":false})";

}  // namespace

TEST(ConfigStore, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
    TempHome home;
    TestApp t;
    auto r = t.call("load_config");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"version":1,"settings":)" + kDefaultSettingsJson + R"(,"folders":[],"servers":[]})");
    EXPECT_TRUE(std::filesystem::is_directory(home.config_dir()));
    // Loading must not write: the folder appears at once, the file only with the first save.
    EXPECT_FALSE(std::filesystem::exists(home.servers_toml()));

    auto path = t.call("config_path");
    // A reply is JSON text, so the expected path is dumped as a JSON string to get the same quotes
    // and escapes.
    EXPECT_EQ(path.text, json(home.servers_toml().string()).dump());
}

TEST(ConfigStore, FirstSaveWritesTheFullLayoutAs0600) {
    TempHome home;
    TestApp t;
    // An empty settings object leaves every field at its default, so the file must show the
    // complete default table.
    ASSERT_TRUE(t.call("save_settings", {{"settings", json::object()}}).ok);
    // The empty folders and servers lists are written as plain keys above [settings]; below that
    // header they would be read as settings.
    EXPECT_EQ(TempHome::read(home.servers_toml()), "version = 1\nfolders = []\nservers = []\n" + kDefaultSettingsToml);
    struct stat st {};
    ASSERT_EQ(stat(home.servers_toml().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigStore, HandWrittenFileKeepsWhatTheRecordsHold) {
    TempHome home;
    // The input mixes values that must survive (version 7, fontSize 16, the odd keybind name) with
    // unknown keys at three levels and comments, which are lost because the file is rewritten from
    // the records.
    TempHome::write(home.servers_toml(), R"(# my servers
version = 7
unknown = "dropped"

[settings]
fontSize = 16
lineHeight = 2          # an integer reads as a float
pinnedServers = ["a", "b"]
colour = "dropped too"
keybinds = { newTab = "Ctrl+T", "odd key" = "x" }

[[folders]]
name = "Work"

[[servers]]
name = "web"
id = "a"
keyRef = ''
startup = 'C:\keys\id'
tags = ["x"]
extra = 1

[[servers]]
name = "db"
id = "b"
port = 2222
folder = "Work"
)");
    TestApp t;
    // Only the folder list is replaced, so everything else in the rewritten file shows what one
    // read and one write preserve. The server "db" keeps its folder "Work", which is in the new
    // list too.
    ASSERT_TRUE(t.call("save_folders", {{"folders", {"Work", "Home"}}}).ok);
    // An absent optional field gets no line, but an empty one that was present does: server "a"
    // keeps keyRef = "" while server "b" has no keyRef at all. The single-quoted startup keeps its
    // backslashes unescaped.
    const std::string settings = R"(
[settings]
theme = "tokyo-night"
font = "JetBrains Mono"
fontSize = 16
scrollback = 100000
cursorStyle = "bar"
cursorBlink = true
copyOnSelect = false
lineHeight = 2.0
termPadBottom = 0
rightClick = "menu"
defaultShell = ""
restoreSessions = true
startupMode = ""
pinnedServers = [
    "a",
    "b",
]
autoReconnect = true
visualBell = false
agentDetect = true
notifyEnabled = true
notifyAgentsOnly = true
pasteUpload = false

[settings.keybinds]
newTab = "Ctrl+T"
"odd key" = "x"

[[folders]]
name = "Work"

[[folders]]
name = "Home"

[[servers]]
id = "a"
kind = "ssh"
name = "web"
host = ""
port = 22
user = ""
auth = "key"
keyRef = ""
term = "xterm-256color"
startup = 'C:\keys\id'
applyMorvPreset = false
tags = ["x"]

[[servers]]
id = "b"
kind = "ssh"
name = "db"
folder = "Work"
host = ""
port = 2222
user = ""
auth = "key"
term = "xterm-256color"
applyMorvPreset = false
tags = []
)";
    EXPECT_EQ(TempHome::read(home.servers_toml()), "version = 7\n" + settings);

    auto r = t.call("load_config");
    ASSERT_TRUE(r.ok) << r.text;
    const json reply = json::parse(r.text);
    EXPECT_EQ(reply["version"], 7);
    // In the reply an absent optional is null, not left out, so keyRef "" and jump null stay
    // distinct. JSON escaping doubles each backslash of startup.
    EXPECT_EQ(reply["servers"][0].dump(),
              R"({"id":"a","kind":"ssh","name":"web","folder":null,"path":null,"host":"","port":22,"user":"",)"
              R"("auth":"key","keyRef":"","jump":null,"term":"xterm-256color","startup":"C:\\keys\\id",)"
              R"("applyMorvPreset":false,"tags":["x"]})");
    EXPECT_EQ(reply["settings"]["lineHeight"].dump(), "2.0");
}

// The value is held in single precision. The nearest such number to 1.1 widens to
// 1.100000023841858, which the file shows, while the reply gives the short form 1.1. 1.25 is exact
// in binary, so both forms agree.
TEST(ConfigStore, LineHeightIsWidenedInTheFileAndShortInTheReply) {
    struct Case {
        double in;
        std::string file, reply;
    };
    const Case cases[] = {
        {1.1, "lineHeight = 1.100000023841858\n", "1.1"},
        {1.2, "lineHeight = 1.2000000476837158\n", "1.2"},
        {1.25, "lineHeight = 1.25\n", "1.25"},
        {1, "lineHeight = 1.0\n", "1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempHome home;
        TestApp t;
        ASSERT_TRUE(t.call("save_settings", {{"settings", {{"lineHeight", c.in}}}}).ok);
        // The line break in front ties the match to the start of a line, and the one ending c.file
        // rules out further digits.
        EXPECT_NE(TempHome::read(home.servers_toml()).find("\n" + c.file), std::string::npos);
        EXPECT_EQ(json::parse(t.call("load_config").text)["settings"]["lineHeight"].dump(), c.reply);
    }
}

TEST(ConfigStore, UnreadableOrBrokenFilesFailEveryCommandAndStayUntouched) {
    struct Case {
        std::string name, content, want;  // want after "{path}: "
        bool folder = false;
    };
    const Case cases[] = {
        {"syntax error", "version = \n", "parse "},
        {"duplicate key", "version = 1\nversion = 2\n", "parse "},
        {"server without name", "[[servers]]\nhost = \"h\"\n", "parse {p}: missing field `name`"},
        {"port out of range", "[[servers]]\nname = \"a\"\nport = 70000\n",
         "parse {p}: invalid value: integer `70000`, expected u16"},
        {"negative port", "[[servers]]\nname = \"a\"\nport = -1\n",
         "parse {p}: invalid value: integer `-1`, expected u16"},
        {"float font size", "[settings]\nfontSize = 14.5\n",
         "parse {p}: invalid type: floating point `14.5`, expected u32"},
        {"folders as strings", "folders = [\"A\"]\n", "parse {p}: invalid type: string \"A\", expected struct Folder"},
        {"server as short array", "servers = [[\"id\", \"ssh\"]]\n",
         "parse {p}: invalid length 2, expected struct Server with 15 elements"},
        {"date for a text", "[settings]\ntheme = 1979-05-27\n", "parse {p}: invalid type: datetime, expected a string"},
        {"not UTF-8", "version = 1\n# \xff\n", "read {p}: the file is not valid UTF-8 text"},
        {"folder at the path", "", "read {p}: Is a directory (os error 21)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto p = home.servers_toml().string();
        if (c.folder) std::filesystem::create_directories(home.servers_toml());
        else TempHome::write(home.servers_toml(), c.content);
        // With "{p}" in the text, the path goes there and the message is complete. Without it the
        // path is appended, so "parse " becomes "parse <path>: " and the parser's own wording
        // after that stays open.
        std::string want = c.want;
        if (auto at = want.find("{p}"); at != std::string::npos) want.replace(at, 3, p);
        else want += p + ": ";
        TestApp t;
        // The saving and deleting commands must fail as well: going on with defaults would
        // overwrite a file the user could still repair. All six run on the same file, so a write
        // by any of them shows in the final comparison.
        for (auto [name, args] : std::initializer_list<std::pair<const char*, json>>{
                 {"load_config", json::object()},
                 {"save_server", {{"server", {{"name", "n"}}}}},
                 {"delete_server", {{"id", "x"}}},
                 {"save_server_order", {{"ids", json::array()}}},
                 {"save_folders", {{"folders", json::array()}}},
                 {"save_settings", {{"settings", json::object()}}},
             }) {
            SCOPED_TRACE(name);
            auto r = t.call(name, args);
            EXPECT_FALSE(r.ok);
            // Only the first want.size() characters are compared, which lets a case give just the
            // start of a message.
            EXPECT_EQ(r.text.substr(0, want.size()), want) << r.text;
        }
        if (!c.folder) {
            EXPECT_EQ(TempHome::read(home.servers_toml()), c.content);
        }
    }
}

TEST(ConfigStore, SyntaxErrorNamesLineAndColumn) {
    // The header on the second line is never closed. The column is left out of the check, the line
    // number is not.
    auto r = parse_config_toml("version = 1\n[settings\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("at line 2, column"), std::string::npos) << r.error().text;
}

TEST(ConfigStore, PortableFileBesideTheExecutableWins) {
    TempHome home;
    const auto exe = home.root() / "bin";
    std::filesystem::create_directories(exe);
    const auto roaming = home.root() / "roaming";
    // Nothing lies beside the executable yet, so the roaming folder is chosen, and the call itself
    // creates the Morvalen folder in it.
    EXPECT_EQ(config_file_path_in(exe, roaming), roaming / "Morvalen" / "servers.toml");
    EXPECT_TRUE(std::filesystem::is_directory(roaming / "Morvalen"));

    // An empty file is enough: being there decides the choice, not the content. Read as a
    // document, it gives a default Config.
    TempHome::write(exe / "servers.toml", "");
    EXPECT_EQ(config_file_path_in(exe, roaming), exe / "servers.toml");
    auto empty = load_config_from(exe / "servers.toml");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Config{});

    // The file has to go first, since a folder cannot be created at a path that a file holds.
    std::filesystem::remove(exe / "servers.toml");
    std::filesystem::create_directories(exe / "servers.toml");  // a folder selects it too
    EXPECT_EQ(config_file_path_in(exe, roaming), exe / "servers.toml");

    // With neither folder known, the path falls back to one relative to the current directory.
    EXPECT_EQ(config_file_path_in(std::nullopt, std::nullopt),
              std::filesystem::path(".") / "Morvalen" / "servers.toml");
}

TEST(ConfigStore, UnexaminableFileIsAnErrorNotDefaults) {
    {
        // This half has its own scope so that its TempHome is gone, and the environment restored,
        // before the second one is made. It also runs before the root check, because a link loop
        // fails for root too.
        TempHome home;
        std::filesystem::create_directories(home.config_dir());
        std::filesystem::create_symlink("servers.toml", home.servers_toml());  // a loop
        TestApp t;
        auto r = t.call("save_settings", {{"settings", json::object()}});
        EXPECT_EQ(r.text, "read " + home.servers_toml().string() + ": Too many levels of symbolic links (os error 40)");
        // is_symlink looks at the link itself, so this shows that the failed save did not replace
        // it with a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(home.servers_toml()));
    }
    if (geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
    TempHome home;
    TempHome::write(home.servers_toml(), "version = 3\n");
    // Without search permission on the folder, the file's existence cannot even be tested. That
    // must not be taken for "no file", or the save would start from defaults and lose version 3.
    std::filesystem::permissions(home.config_dir(), std::filesystem::perms::owner_write);  // no search right
    TestApp t;
    auto r = t.call("save_settings", {{"settings", json::object()}});
    // Given back before the checks, because reading the file below needs access to the folder
    // again.
    std::filesystem::permissions(home.config_dir(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "read " + home.servers_toml().string() + ": Permission denied (os error 13)");
    EXPECT_EQ(TempHome::read(home.servers_toml()), "version = 3\n");
}

TEST(ConfigStore, WriteFailureLeavesTheOldFileWhole) {
    if (geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
    TempHome home;
    TempHome::write(home.servers_toml(), "version = 3\n");
    // Read and search permission let the old file load, but no entry can be created in the folder.
    // The file itself stays writable, so the expected failure shows that a save does not simply
    // write into it in place.
    std::filesystem::permissions(home.config_dir(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    TestApp t;
    auto r = t.call("save_settings", {{"settings", json::object()}});
    std::filesystem::permissions(home.config_dir(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "write " + home.servers_toml().string() + ": Permission denied (os error 13)");
    EXPECT_EQ(TempHome::read(home.servers_toml()), "version = 3\n");
    // One entry means servers.toml alone: the failed save left no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.config_dir()), {}), 1);
}
