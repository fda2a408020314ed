/*
 * Checks, without opening a connection, how connection parameters are built and refused. JSON goes
 * through read_connect_params, whose defaults and exact error texts are compared, and the startup
 * line through build_startup_command, which trims it and may add a tmux preset. The last test
 * needs the SSH fixture: it writes servers.toml and fills the in-memory secret store, then has
 * resolve_saved_server join the two into parameters.
 */
#include "ssh/open_session.hpp"
#include "ssh/resolve.hpp"
#include "ssh_fixture.hpp"

namespace morvalen::testing {
namespace {

using ssh::read_connect_params;

TEST(ConnectParamsReader, DefaultsAndReasons) {
    auto p = read_connect_params(json{{"host", "h"}, {"user", "u"}, {"auth", "key"}, {"extra", 1}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->port, 22);
    EXPECT_EQ(p->term, "xterm-256color");
    EXPECT_EQ(p->cols, 80u);
    EXPECT_EQ(p->rows, 24u);
    EXPECT_FALSE(p->startup || p->server_id || p->password || p->key_path || p->passphrase || p->jump_server_id);
    EXPECT_FALSE(p->apply_morv_preset);

    struct Case {
        std::string name;
        json in;
        std::string want;
    };
    const json base = {{"host", "h"}, {"user", "u"}, {"auth", "key"}};
    // Changes one field of a valid record, so that field alone can cause the error.
    auto with = [&](const char* k, json v) {
        json j = base;
        j[k] = std::move(v);
        return j;
    };
    // A null cols is refused although a missing one becomes 80. Fifteen nulls fail on the type of
    // an element, not on the length.
    const Case cases[] = {
        {"no auth", {{"host", "h"}, {"user", "u"}}, "missing field `auth`"},
        {"port too big", with("port", 70000), "invalid value: integer `70000`, expected u16"},
        {"cols null", with("cols", nullptr), "invalid type: null, expected u32"},
        {"port not whole", with("port", 22.5), "invalid type: floating point `22.5`, expected u16"},
        {"password number", with("password", 5), "invalid type: integer `5`, expected a string"},
        {"preset text", with("applyMorvPreset", "yes"), "invalid type: string \"yes\", expected a boolean"},
        {"not a record", "h", "invalid type: string \"h\", expected struct ConnectParams"},
        {"array too short", json::array({"h", 22, "u"}),
         "invalid length 3, expected struct ConnectParams with 14 elements"},
        {"array too long", json(std::vector<json>(15, nullptr)), "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_connect_params(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.want);
    }

    // The array form takes the fields by position, with null for an absent optional one: rows is
    // the eleventh, jump_server_id the last of 14.
    json full = json::array(
        {"h", 2222, "u", "password", "id", nullptr, nullptr, nullptr, "vt100", 100, 40, "ls", true, "j"});
    auto a = read_connect_params(full);
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->port, 2222);
    EXPECT_EQ(a->rows, 40u);
    EXPECT_EQ(a->jump_server_id, "j");
    full.push_back(1);
    EXPECT_EQ(read_connect_params(full).error().text, "invalid length 15, expected fewer elements in array");
    // Four elements are enough, as the fields after auth have defaults or may be absent.
    EXPECT_TRUE(read_connect_params(json::array({"h", 22, "u", "key"})));
}

TEST(StartupCommand, TrimAndPreset) {
    const std::string suffix = " \\; set -g mouse on \\; set -g escape-time 0 \\; set -ga terminal-overrides ',*:Tc'";
    ASSERT_EQ(suffix.size(), 81u);
    struct Case {
        std::string in;
        bool preset;
        std::string want;
    };
    // The preset is added when the trimmed line starts with lowercase tmux, so tmuxinator gets it
    // while sudo tmux does not. Trimming covers Unicode spaces such as U+00A0, and a blank line
    // stays empty even with the preset on.
    const Case cases[] = {
        {"tmux new -A -s main", true, "tmux new -A -s main" + suffix},
        {"tmux new -A -s main", false, "tmux new -A -s main"},
        {" \t\u00a0tmuxinator start\u3000\n", true, "tmuxinator start" + suffix},
        {"TMUX", true, "TMUX"},
        {"sudo tmux", true, "sudo tmux"},
        {" \u2003 ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ssh::build_startup_command(c.in, c.preset), c.want);
    }
}

class ResolveTest : public SshTest {};

TEST_F(ResolveTest, SavedServersBecomeParamsWithTheirSecret) {
    EXPECT_EQ(ssh::resolve_saved_server(app_, "a").error().text, "server not found");  // no servers.toml
    write_servers(
        "[[servers]]\nid = \"a\"\nname = \"first\"\nhost = \"h1\"\nport = 2200\nuser = \"u\"\nauth = \"password\"\n"
        "term = \"vt100\"\nstartup = \"tmux\"\napplyMorvPreset = true\njump = \"b\"\n\n"
        "[[servers]]\nid = \"a\"\nname = \"second\"\nhost = \"h2\"\n\n"
        "[[servers]]\nid = \"k\"\nname = \"key\"\nhost = \"h3\"\nauth = \"key\"\nkeyRef = \"/keys/id\"\n\n"
        "[[servers]]\nid = \"g\"\nname = \"agent\"\nhost = \"h4\"\nauth = \"agent\"\n");
    ASSERT_TRUE(secrets_.set("a", ""));
    ASSERT_TRUE(secrets_.set("k", "pp"));
    ASSERT_TRUE(secrets_.set("g", "never read"));

    auto a = ssh::resolve_saved_server(app_, "a");
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->host, "h1");  // the first of two servers with this id
    EXPECT_EQ(a->port, 2200);
    // An empty stored secret still counts as a password, distinct from having none.
    EXPECT_EQ(a->password, std::optional<std::string>(""));
    EXPECT_EQ(a->jump_server_id, "b");
    EXPECT_EQ(a->server_id, "a");
    // The saved entry has vt100, a startup line and the preset on, yet none of the three is
    // carried over; the defaults stand.
    EXPECT_EQ(a->term, "xterm-256color");
    EXPECT_FALSE(a->startup);
    EXPECT_FALSE(a->apply_morv_preset);

    auto k = ssh::resolve_saved_server(app_, "k");
    ASSERT_TRUE(k);
    // The auth kind decides where the secret goes: a password for server a, a key passphrase here.
    EXPECT_EQ(k->passphrase, "pp");
    EXPECT_EQ(k->key_path, "/keys/id");
    EXPECT_FALSE(k->password);

    const int reads = secrets_.reads;
    auto g = ssh::resolve_saved_server(app_, "g");
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->password || g->passphrase);
    // The store counts a read even when it finds nothing, so equal counts prove that agent login
    // did not ask it.
    EXPECT_EQ(secrets_.reads, reads);

    for (const char* id : {"A", " a", "a "})
        EXPECT_EQ(ssh::resolve_saved_server(app_, id).error().text, "server not found");
    // Server k exists, so the lookup gets as far as the secret, and the store's failure is passed
    // on rather than taken as no secret.
    secrets_.fail = true;
    EXPECT_EQ(ssh::resolve_saved_server(app_, "k").error().text, "keyring get: store unreachable");
}

}  // namespace
}  // namespace morvalen::testing
