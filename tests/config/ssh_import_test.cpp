/*
 * Checks the import of an OpenSSH config in two stages. The table tests give text straight to
 * parse_ssh_config and look at the entries it returns; the command tests write ~/.ssh/config in a
 * temporary home, run import_ssh_config and read the stored servers back. The command replies with
 * the number of servers added, or with an error text. When nothing is added or an input cannot be
 * read, servers.toml is expected to stay absent or unchanged.
 */
#include "config/ssh_import.hpp"

#include <gtest/gtest.h>

#include "config/store.hpp"
#include "config/temp_home.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using namespace morvalen::config;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;

TEST(SshImport, ParseTable) {
    struct Case {
        std::string_view name, text;
        std::vector<std::string> aliases;
        std::string host, user;  // of the first entry
        // No value means there was no IdentityFile line; an empty string means the last such line
        // had nothing after the keyword.
        std::optional<std::string> identity;
    };
    // A Host line with patterns alone still opens an entry, with an empty alias, so that its User
    // v does not overwrite the u of host a. In "hostname=h2" there is no blank to end the keyword,
    // so the line is ignored and h1 stays. The literal with unicode blanks is split because an "a"
    // right after \xa0 would be read as another hex digit.
    const Case cases[] = {
        {"full entry",
         "Host web *.prod\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n  IdentityFile ~/.ssh/id\n",
         {"web"},
         "10.0.0.5",
         "deploy",
         "~/.ssh/id"},
        {"keywords in any case, = form ignored", "Host a\nHOSTNAME h1\nhostname=h2\n", {"a"}, "h1", "", std::nullopt},
        {"quotes stripped all", "Host a\nHostName \"\"h\"\"\n", {"a"}, "h", "", std::nullopt},
        {"no comment after a value", "Host a\nUser alice # admin\n", {"a"}, "", "alice # admin", std::nullopt},
        {"lines before Host ignored", "User x\n# c\n\nHost a\n", {"a"}, "", "", std::nullopt},
        {"pattern-only Host takes its lines",
         "Host a\nUser u\nHost * ?x\nUser v\nHostName w\n",
         {"a", ""},
         "",
         "u",
         std::nullopt},
        {"later line replaces", "Host a\nUser u\nUser v\nIdentityFile k\nIdentityFile\n", {"a"}, "", "v", ""},
        {"CR LF", "Host a\r\nHostName h\r\nUser u\r\n", {"a"}, "h", "u", std::nullopt},
        {"unicode blanks",
         "\xe3\x80\x80Host\xc2\xa0"
         "a\nHostName\th\n",
         {"a"},
         "h",
         "",
         std::nullopt},
        {"two entries of one alias", "Host dup\nHost dup\n", {"dup", "dup"}, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = parse_ssh_config(c.text);
        std::vector<std::string> aliases;
        for (const auto& e : entries) aliases.push_back(e.alias);
        EXPECT_EQ(aliases, c.aliases);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].host_name, c.host);
        EXPECT_EQ(entries[0].user, c.user);
        EXPECT_EQ(entries[0].identity_file, c.identity);
    }
}

TEST(SshImport, PortTable) {
    const std::pair<std::string_view, std::uint16_t> cases[] = {
        {"2222", 2222}, {"+2222", 2222}, {"0", 0},  {"65535", 65535}, {"abc", 22},  {"70000", 22},
        {"-1", 22},     {"", 22},        {"+", 22}, {"22 ", 22},      {"0022", 22},
    };
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        // The earlier Port 2200 shows what a bad value does: "abc" or 70000 sets the port back to
        // 22 and does not keep 2200.
        auto entries = parse_ssh_config("Host a\nPort 2200\nPort " + std::string(in) + "\n");
        EXPECT_EQ(entries.at(0).port, want);
    }
}

TEST(SshImport, CommandAddsNewAliasesOnce) {
    TempHome home;
    TestApp t;
    EXPECT_EQ(t.call("import_ssh_config").text, "0");
    EXPECT_FALSE(std::filesystem::exists(home.servers_toml()));

    // The sole entry here has no alias, so there is nothing to add and no file is created.
    TempHome::write(home.home() / ".ssh" / "config", "Host *\n  User x\n");
    EXPECT_EQ(t.call("import_ssh_config").text, "0");
    EXPECT_FALSE(std::filesystem::exists(home.servers_toml()));

    // These two servers show that duplicates are found by name: "db" is skipped although its host
    // differs, and "cache" is added although another server already has that host. Of web, db and
    // cache, two are new.
    Config start;
    Server db;
    db.id = "1";
    db.name = "db";
    db.host = "elsewhere";
    Server other;
    other.id = "2";
    other.name = "other";
    other.host = "cache";
    start.servers = {db, other};
    ASSERT_TRUE(save_config(start));
    TempHome::write(home.home() / ".ssh" / "config",
                    "Host web *.prod\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n"
                    "  IdentityFile ~/.ssh/id_ed25519\nHost db\nHost cache\n");
    auto r = t.call("import_ssh_config");
    ASSERT_EQ(r.text, "2");
    auto cfg = *load_config_file();
    ASSERT_EQ(cfg.servers.size(), 4u);
    Server want;
    // The id is generated by the import, so it is copied from the result to let the comparison
    // cover the other fields; its length is checked separately.
    want.id = cfg.servers[2].id;
    want.name = "web";
    want.folder = "SSH config";
    want.host = "10.0.0.5";
    want.port = 2222;
    want.user = "deploy";
    want.auth = "key";
    want.key_ref = (home.home() / ".ssh/id_ed25519").string();
    want.apply_morv_preset = true;
    EXPECT_EQ(cfg.servers[2], want);
    EXPECT_EQ(cfg.servers[2].id.size(), 36u);
    // A bare Host line is filled in from defaults: the alias serves as the host, the user is root,
    // and without an identity file the login goes through the agent instead of a key.
    const Server& cache = cfg.servers[3];
    EXPECT_EQ(cache.name, "cache");
    EXPECT_EQ(cache.host, "cache");
    EXPECT_EQ(cache.user, "root");
    EXPECT_EQ(cache.auth, "agent");
    EXPECT_EQ(cache.key_ref, std::nullopt);
    // The imported servers name the folder "SSH config", but the import does not add it to the
    // folder list.
    EXPECT_TRUE(cfg.folders.empty());

    // All aliases are now present as names, so a second import adds none and leaves the same
    // bytes.
    const auto before = TempHome::read(home.servers_toml());
    EXPECT_EQ(t.call("import_ssh_config").text, "0");
    EXPECT_EQ(TempHome::read(home.servers_toml()), before);
}

TEST(SshImport, ErrorsLeaveServersTomlAlone) {
    TempHome home;
    TestApp t;
    TempHome::write(home.home() / ".ssh" / "config", "Host a\n\xff\n");
    EXPECT_EQ(t.call("import_ssh_config").text, "read config: the file is not valid UTF-8 text");
    // The file has to go first, since a folder cannot be created where a file stands.
    std::filesystem::remove(home.home() / ".ssh" / "config");
    std::filesystem::create_directories(home.home() / ".ssh" / "config");
    EXPECT_EQ(t.call("import_ssh_config").text, "read config: Is a directory (os error 21)");
    std::filesystem::remove(home.home() / ".ssh" / "config");
    TempHome::write(home.home() / ".ssh" / "config", "Host a\n");
    // The OpenSSH side is now good and servers.toml is broken, so the error comes from loading the
    // existing servers, and the broken text must be kept for its owner to repair.
    TempHome::write(home.servers_toml(), "version =\n");
    auto r = t.call("import_ssh_config");
    EXPECT_EQ(r.text.rfind("parse " + home.servers_toml().string() + ": ", 0), 0u) << r.text;
    EXPECT_EQ(TempHome::read(home.servers_toml()), "version =\n");
}
