/*
 * Checks which operations the page may call on the host. A call name is first parsed into plugin
 * and operation, then judged together with its JSON arguments, since opening a URL depends on the
 * address as well as the name. Tables of admitted and refused calls run through one helper, and
 * the permission set itself is checked for repeats.
 */
#include <gtest/gtest.h>

#include "host/permissions.hpp"

namespace morvalen::host {
namespace {

// A name that does not parse gets a text without "not allowed", so a misspelt entry in the refused
// table fails the text check there instead of passing as a refusal.
Result<void> check(std::string_view name, json args = json::object()) {
    auto call = parse_plugin_call(name);
    if (!call) return err("not a plugin call");
    return check_permission(*call, args);
}

TEST(Permissions, PluginCallNames) {
    auto c = parse_plugin_call("plugin:dialog|open");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->plugin, "dialog");
    EXPECT_EQ(c->operation, "open");
    // In turn: no prefix, no separator, an empty plugin, an empty operation, and a prefix in the
    // wrong case.
    for (const char* name : {"load_config", "plugin:dialog", "plugin:|open", "plugin:dialog|", "Plugin:dialog|open"})
        EXPECT_FALSE(parse_plugin_call(name)) << name;
}

TEST(Permissions, ThePagesOperationsAreAdmitted) {
    // The URL rows cover the web, mail and telephone schemes, with "HTTP" showing that the
    // scheme's case does not matter; open_path takes an absolute path outside any fixed folder.
    const std::pair<const char*, json> allowed[] = {
        {"plugin:dialog|open", json::object()},
        {"plugin:dialog|save", json::object()},
        {"plugin:dialog|message", {{"message", "x"}}},
        {"plugin:dialog|confirm", {{"message", "x"}}},
        {"plugin:opener|open_path", {{"path", "/any/where"}}},
        {"plugin:opener|open_url", {{"url", "https://example.org/x"}}},
        {"plugin:opener|open_url", {{"url", "HTTP://example.org"}}},
        {"plugin:opener|open_url", {{"url", "mailto:a@b.c"}}},
        {"plugin:opener|open_url", {{"url", "tel:+100"}}},
        {"plugin:clipboard|read_text", json::object()},
        {"plugin:clipboard|write_text", {{"text", "x"}}},
        {"plugin:clipboard|read_image", json::object()},
        {"plugin:window|set_title", {{"title", "x"}}},
        {"plugin:window|destroy", json::object()},
        {"plugin:notification|request_permission", json::object()},
        {"plugin:event|listen", json::object()},
    };
    for (const auto& [name, args] : allowed) EXPECT_TRUE(check(name, args)) << name;
}

TEST(Permissions, EverythingElseIsRefusedWithAClearText) {
    // Most rows fail by name whatever their arguments. The open_url rows have an admitted name and
    // fail on the argument: a scheme outside the allowed ones, a leading space before a good
    // address, or no url at all.
    const std::pair<const char*, json> refused[] = {
        {"plugin:window|set_size", json::object()},
        {"plugin:window|set_position", json::object()},
        {"plugin:window|minimize", json::object()},
        {"plugin:window|hide", json::object()},
        {"plugin:window|close", json::object()},
        {"plugin:window|unminimize", json::object()},
        {"plugin:window|set_focus", json::object()},
        {"plugin:webview|create_webview_window", json::object()},
        {"plugin:clipboard|write_image", json::object()},
        {"plugin:clipboard|write_html", json::object()},
        {"plugin:shell|execute", json::object()},
        {"plugin:fs|read_file", json::object()},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}},
        {"plugin:opener|open_url", {{"url", "ftp://example.org"}}},
        {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}},
        {"plugin:opener|open_url", {{"url", " https://example.org"}}},
        {"plugin:opener|open_url", json::object()},
    };
    for (const auto& [name, args] : refused) {
        auto r = check(name, args);
        // Must stop the test, because error() may be read only from a failed result.
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().text.find("not allowed"), std::string::npos) << r.error().text;
    }
    // Pins the full text once: the operation is written with a dot, not the bar of the call name,
    // and the window is named.
    EXPECT_EQ(check("plugin:window|set_size").error().text,
              "window.set_size not allowed: it is not in the permission set of window \"main\"");
}

TEST(Permissions, TheSetHoldsNoDuplicates) {
    auto set = permission_set();
    // Sorted in a copy, because adjacent_find compares only neighbours and would miss equal names
    // that stand apart.
    std::vector<std::string_view> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace
}  // namespace morvalen::host
