/*
 * Drives commands by name through the dispatcher and checks the exact reply text, then checks how
 * the start folder is read from the command line as plain function calls. Most dispatcher tests
 * use TestApp's call, which gives back an ok flag and a text: compact JSON on success, the bare
 * message on failure. The last test calls the dispatcher itself with a callback, because it has
 * many calls open at once. The stored start folder lives outside any TestApp, so the test that
 * uses it empties it first.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>
#include <optional>

#include "app/startup.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::TestApp;

TEST(Dispatcher, TableHasThe31NamesOnce) {
    std::set<std::string_view> names;
    int sync = 0;
    int split = 0;
    for (const auto& c : command_table()) {
        names.insert(c.name);
        sync += c.kind == CommandKind::Sync;
        split += c.kind == CommandKind::Split;
    }
    // The set counts distinct names, while the two sums count table entries of one kind.
    EXPECT_EQ(names.size(), 31u);
    // The secret commands run on the pool: a keyring prompt waits there. delete_server
    // changes the file on the main thread and deletes the secret on the pool.
    EXPECT_EQ(sync, 11);
    EXPECT_EQ(split, 1);
}

// The texts are compared whole, so a changed word or quote in a message fails here. An unknown
// name is echoed as it came, which is why the trailing blank row expects two blanks before "not
// found".
TEST(Dispatcher, RejectionTexts) {
    struct Case {
        std::string_view name, command;
        json args;
        std::string want;
    };
    // A number of the right kind but outside the range is an "invalid value": 70000 is above
    // 65535, the top of u16, and -1 is below zero. A value of another kind is an "invalid type",
    // and 2.5 for a u32 falls there. An absent key has its own text, while a key that is present
    // with null is a type error.
    const Case cases[] = {
        {"letter case differs", "Load_config", json::object(), "Command Load_config not found"},
        {"trailing blank", "load_config ", json::object(), "Command load_config  not found"},
        {"prefix", "load", json::object(), "Command load not found"},
        {"missing key", "has_secret", json::object(), "command has_secret missing required key serverId"},
        {"number for text",
         "ssh_send",
         {{"sessionId", 5}, {"b64", ""}},
         "invalid args `sessionId` for command `ssh_send`: invalid type: integer `5`, expected a string"},
        {"u16 out of range",
         "forget_host_key",
         {{"host", "h"}, {"port", 70000}},
         "invalid args `port` for command `forget_host_key`: invalid value: integer `70000`, expected u16"},
        {"negative u32",
         "ssh_resize",
         {{"sessionId", "x"}, {"cols", -1}, {"rows", 1}},
         "invalid args `cols` for command `ssh_resize`: invalid value: integer `-1`, expected u32"},
        {"fractional u32",
         "ssh_resize",
         {{"sessionId", "x"}, {"cols", 80}, {"rows", 2.5}},
         "invalid args `rows` for command `ssh_resize`: invalid type: floating point `2.5`, expected u32"},
        {"null for required text",
         "ssh_disconnect",
         {{"sessionId", nullptr}},
         "invalid args `sessionId` for command `ssh_disconnect`: invalid type: null, expected a string"},
        {"missing b64 is refused from the task",
         "ssh_send",
         {{"sessionId", "x"}},
         "command ssh_send missing required key b64"},
        {"wrong bool",
         "set_context_menu",
         {{"enabled", "yes"}},
         "invalid args `enabled` for command `set_context_menu`: invalid type: string \"yes\", expected a boolean"},
    };
    // One app serves all rows, so a refused call must leave the dispatcher fit for the next.
    TestApp t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = t.call(c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
    }
}

TEST(Dispatcher, ExtraMembersAreIgnoredAndRepliesAreCompact) {
    TestApp t;
    // No session "nope" was opened, yet the reply is ok: disconnecting an unknown session is not
    // an error. The array under "extra" must not be looked at.
    auto r = t.call("ssh_disconnect", {{"sessionId", "nope"}, {"extra", {1, 2}}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
}

TEST(Dispatcher, TakeInitialCwdOnceThenNull) {
    TestApp t;
    (void)take_initial_cwd();
    EXPECT_EQ(t.call("take_initial_cwd").text, "null");
    // The quotes in the path make the reply show JSON escaping: the expected text below includes
    // the outer quotes and the backslashes.
    store_initial_cwd("/tmp/a \"b\"");
    auto first = t.call("take_initial_cwd");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, R"("/tmp/a \"b\"")");
    EXPECT_EQ(t.call("take_initial_cwd").text, "null");
}

TEST(Startup, ParseCwdArg) {
    using V = std::vector<std::string>;
    struct Case {
        std::string_view name;
        V args;
        std::optional<std::string> want;
    };
    // The scan starts at element 0, program path included, and the first match decides. An exact
    // "--cwd" takes the next element whatever it looks like, even an empty one or another option.
    // No value at all gives nullopt, which is distinct from the empty string of "--cwd=".
    const Case cases[] = {
        {"next argument", {"morvalen", "--cwd", "/srv/a"}, "/srv/a"},
        {"equals form", {"morvalen", "--cwd=/srv/a"}, "/srv/a"},
        {"alone", {"morvalen", "--cwd"}, std::nullopt},
        {"followed by empty", {"morvalen", "--cwd", ""}, ""},
        {"equals alone", {"morvalen", "--cwd="}, ""},
        {"first match wins", {"morvalen", "--cwd=/one", "--cwd", "/two"}, "/one"},
        {"next looks like an option", {"morvalen", "--cwd", "--cwd=/x"}, "--cwd=/x"},
        {"other letter case", {"morvalen", "--CWD", "/x"}, std::nullopt},
        {"other character after", {"morvalen", "--cwdx", "/x", "--cwd:/y"}, std::nullopt},
        {"last after others", {"morvalen", "-v", "--cwd"}, std::nullopt},
        {"program path itself", {"--cwd=/p"}, "/p"},
        {"none", {"morvalen"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_cwd_arg(c.args), c.want);
    }
}

TEST(Startup, ForwardedFolderResolvesARelativeCwdAgainstTheLaunchsFolder) {
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
        std::optional<std::string> folder;
    };
    // A relative folder is joined to the launch's folder and normalised by text: "/home/u/work"
    // with "../other" gives "/home/u/other", and "." leaves a trailing slash. An absolute folder
    // replaces the base, and an empty one stays empty instead of turning into the base.
    const Case cases[] = {
        {{"m", "--cwd", "proj"}, "/home/u/work", "/home/u/work/proj"},
        {{"m", "--cwd=../other"}, "/home/u/work", "/home/u/other"},
        {{"m", "--cwd", "."}, "/home/u", "/home/u/"},
        {{"m", "--cwd", "/abs/dir"}, "/home/u", "/abs/dir"},
        {{"m", "--cwd="}, "/home/u", ""},
        {{"m", "--cwd"}, "/home/u", std::nullopt},
        {{"m"}, "/home/u", std::nullopt},
    };
    // The last argument labels a failing row; back() is valid because each row has at least the
    // program name.
    for (const auto& c : cases) EXPECT_EQ(forwarded_folder({c.args, c.cwd}), c.folder) << c.args.back();
}

TEST(Dispatcher, AsyncCallsAreAnsweredOnceEach) {
    TestApp t;
    constexpr int kCalls = 200;
    std::atomic<int> answered{0};
    std::promise<void> all;
    for (int i = 0; i < kCalls; ++i)
        t.dispatcher.call("usage_today", json::object(), [&](Result<json>) {
            // Answers may come from several threads, so the count is atomic and exactly one
            // callback sees it reach 200. A promise can be set only once; a second set_value would
            // throw.
            if (++answered == kCalls) all.set_value();
        });
    all.get_future().wait();
    EXPECT_EQ(answered.load(), kCalls);
}
