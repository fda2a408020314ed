/*
 * Calls the config commands by name and then reads the config file back, so the reply and the
 * stored result are both checked. A TempHome comes first in each case, ahead of any load or save,
 * and gives the paths the tests look at. Starting states are mostly written with save_config,
 * which can set up what a command would not, such as two servers with one id. The deletion tests
 * also put an in-memory secret store into the app before the first secret command.
 */
#include "config/commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "config/store.hpp"
#include "config/temp_home.hpp"
#include "platform/memory_secret_store.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using namespace morvalen::config;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;

namespace {

// Fields other than id and name keep their defaults. Ids are not checked, so a test can repeat
// one.
Config with_servers(std::initializer_list<std::pair<const char*, const char*>> id_names) {
    Config c;
    for (auto [id, name] : id_names) {
        Server s;
        s.id = id;
        s.name = name;
        c.servers.push_back(s);
    }
    return c;
}

// Keeps the stored order, which the tests on replacing and ordering depend on.
std::vector<std::string> names(const Config& c) {
    std::vector<std::string> out;
    for (const auto& s : c.servers) out.push_back(s.name);
    return out;
}

}  // namespace

TEST(ConfigCommands, SaveServerAssignsIdsReplacesFirstAndAppendsUnknown) {
    TempHome home;
    TestApp t;
    // The fixed 4 and the [89ab] mark a random UUID, version 4, in lower case.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

    auto a = t.call("save_server", {{"server", {{"name", "web"}}}});
    auto b = t.call("save_server", {{"server", {{"name", "web"}}}});
    ASSERT_TRUE(a.ok && b.ok) << a.text << b.text;
    const auto ida = json::parse(a.text)["id"].get<std::string>();
    const auto idb = json::parse(b.text)["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(ida, uuid)) << ida;
    EXPECT_NE(ida, idb);
    // The whole reply is compared, so the order of members and each default are fixed: port 22,
    // key login, and null rather than an absent member for what is unset.
    EXPECT_EQ(a.text, R"({"id":")" + ida +
                          R"(","kind":"ssh","name":"web","folder":null,"path":null,"host":"","port":22,"user":"",)"
                          R"("auth":"key","keyRef":null,"jump":null,"term":"xterm-256color","startup":null,)"
                          R"("applyMorvPreset":false,"tags":[]})");

    ASSERT_TRUE(save_config(with_servers({{"d", "first"}, {"x", "other"}, {"d", "second"}})));
    // Two records have the id "d". Only the first is replaced, in its own place, so "second"
    // survives and "other" does not move.
    auto r = t.call("save_server", {{"server", {{"id", "d"}, {"name", "new"}}}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(names(*load_config_file()), (std::vector<std::string>{"new", "other", "second"}));
    // A single blank counts as an id like any other: it is kept, no new one is assigned, and the
    // unknown record goes to the end as the fourth.
    ASSERT_TRUE(t.call("save_server", {{"server", {{"id", " "}, {"name", "blank id"}}}}).ok);
    const auto after = *load_config_file();
    EXPECT_EQ(after.servers.back().id, " ");
    EXPECT_EQ(after.servers.size(), 4u);

    auto bad = t.call("save_server", {{"server", {{"host", "h"}}}});
    EXPECT_EQ(bad.text, "invalid args `server` for command `save_server`: missing field `name`");
}

TEST(ConfigCommands, SaveServerOrderTable) {
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        std::vector<std::string> want;
    };
    // For b, a, b the later b wins, so a comes first, then b, and the unlisted c follows. In the
    // last row zz matches nothing, c and b take the front, and a is appended: no server is lost
    // through an incomplete list.
    const Case cases[] = {
        {"repeated id takes its last place", {"b", "a", "b"}, {"a", "b", "c"}},
        {"unlisted follow in their order", {"c"}, {"c", "a", "b"}},
        {"empty keeps the order", {}, {"a", "b", "c"}},
        {"unknown ids are ignored", {"zz", "c", "b"}, {"c", "b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        ASSERT_TRUE(save_config(with_servers({{"a", "a"}, {"b", "b"}, {"c", "c"}})));
        TestApp t;
        auto r = t.call("save_server_order", {{"ids", c.ids}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(names(*load_config_file()), c.want);
    }
}

TEST(ConfigCommands, SaveFoldersDropsBlankAndRepeatedNames) {
    struct Case {
        std::string_view name;
        std::vector<std::string> in, want;
    };
    // Names are compared and stored untrimmed, so "B " and "B" are two folders. Blank includes
    // Unicode spaces: U+3000 alone is dropped, while a no-break space before x stays part of the
    // name.
    const Case cases[] = {
        {"the edge list", {"A", "  ", "A", "B ", "B", ""}, {"A", "B ", "B"}},
        {"unicode blanks", {"\xe3\x80\x80", "\xc2\xa0x"}, {"\xc2\xa0x"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        Config start = with_servers({{"a", "a"}});
        // The server points to a folder that no list in the cases contains. Saving folders must
        // not touch that reference.
        start.servers[0].folder = "Gone";
        start.folders = {{"Gone"}};
        ASSERT_TRUE(save_config(start));
        TestApp t;
        ASSERT_TRUE(t.call("save_folders", {{"folders", c.in}}).ok);
        const auto cfg = *load_config_file();
        std::vector<std::string> got;
        for (const auto& f : cfg.folders) got.push_back(f.name);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(cfg.servers[0].folder, std::optional<std::string>("Gone"));
    }
}

TEST(ConfigCommands, SaveSettingsReplacesTheWholeRecord) {
    TempHome home;
    TestApp t;
    ASSERT_TRUE(t.call("save_settings", {{"settings", {{"fontSize", 20}, {"keybinds", {{"k", "v"}}}}}}).ok);
    EXPECT_EQ(load_config_file()->settings.font_size, 20u);
    // Only the theme is sent, so the font size and keybinds saved before must fall back to their
    // defaults rather than be merged in.
    ASSERT_TRUE(t.call("save_settings", {{"settings", {{"theme", "x"}}}}).ok);
    Settings want;
    want.theme = "x";
    EXPECT_EQ(load_config_file()->settings, want);
    // An array is taken for the record and read element by element: the complaint is about a null
    // inside it, not about the array.
    auto bad = t.call("save_settings", {{"settings", json(std::vector<json>(22, json()))}});
    EXPECT_EQ(bad.text, "invalid args `settings` for command `save_settings`: invalid type: null, expected a string");
}

// The reader takes files of up to 16 MiB: a save that would write a larger one is
// refused, and the file stays as it was, so the next commands still read it.
TEST(ConfigCommands, SaveThatTheReaderWouldRefuseIsRefused) {
    TempHome home;
    TestApp t;
    ASSERT_TRUE(t.call("save_server", {{"server", {{"id", "a"}, {"name", "small"}}}}).ok);
    const auto before = TempHome::read(home.servers_toml());
    // 17 MiB, just over the limit with this one field alone.
    const std::string huge(17u << 20, 'x');
    auto r = t.call("save_server", {{"server", {{"id", "b"}, {"name", "big"}, {"startup", huge}}}});
    EXPECT_FALSE(r.ok);
    // Compared whole, shown in part: a failure would print 17 MiB.
    EXPECT_TRUE(r.text == "write " + home.servers_toml().string() + ": the file would be larger than 16 MiB")
        << r.text.substr(0, 300);
    EXPECT_TRUE(TempHome::read(home.servers_toml()) == before) << "the file changed";
    // One entry in the folder means the refused save left no temporary file beside servers.toml.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.config_dir()), {}), 1);
    auto loaded = t.call("load_config");
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(json::parse(loaded.text)["servers"].size(), 1u);
}

TEST(ConfigCommands, DeleteServerRemovesEveryMatchThenItsSecret) {
    TempHome home;
    TestApp t;
    platform::MemorySecretStore store;
    t.app.secrets = &store;
    // The doubled id shows that deletion takes all matches, unlike save_server, which replaces
    // only the first. "k" has a secret too, to show that only the deleted server's secret goes.
    ASSERT_TRUE(save_config(with_servers({{"d", "one"}, {"k", "keep"}, {"d", "two"}})));
    ASSERT_TRUE(t.call("set_secret", {{"serverId", "d"}, {"secret", "pw"}}).ok);
    ASSERT_TRUE(t.call("set_secret", {{"serverId", "k"}, {"secret", "pw"}}).ok);

    auto r = t.call("delete_server", {{"id", "d"}});
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(names(*load_config_file()), std::vector<std::string>{"keep"});
    EXPECT_EQ(t.call("has_secret", {{"serverId", "d"}}).text, "false");
    EXPECT_EQ(t.call("has_secret", {{"serverId", "k"}}).text, "true");

    // No such record: the file is rewritten unchanged and the reply is still null,
    // also when the store fails.
    store.set_reachable(false);
    const auto before = TempHome::read(home.servers_toml());
    EXPECT_EQ(t.call("delete_server", {{"id", "zz"}}).text, "null");
    EXPECT_EQ(TempHome::read(home.servers_toml()), before);
}

// The file is written first and the secret is deleted only once that has succeeded. The other
// order could leave a server in the file whose password is already gone.
TEST(ConfigCommands, FailedDeleteKeepsTheSecret) {
    TempHome home;
    TestApp t;
    platform::MemorySecretStore store;
    t.app.secrets = &store;
    // Put straight into the store, so that the deletion is the first command to run.
    ASSERT_TRUE(store.set("d", "pw"));
    // A dangling link into a missing folder: reads as no file, the write fails.
    std::filesystem::create_directories(home.config_dir());
    std::filesystem::create_symlink(home.root() / "missing" / "servers.toml", home.servers_toml());
    auto r = t.call("delete_server", {{"id", "d"}});
    EXPECT_FALSE(r.ok);
    // The message names the link's own path, not its target, followed by the system's text for
    // error 2.
    EXPECT_EQ(r.text, "write " + home.servers_toml().string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(t.call("has_secret", {{"serverId", "d"}}).text, "true");
}
