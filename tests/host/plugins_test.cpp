/*
 * Checks the host helpers behind the page's plugin calls and the conversion of dropped URIs to
 * local paths. Some helpers are plain functions that turn JSON or text into a value or an error.
 * The event, app and dispatch operations answer through a callback instead, so their tests pass a
 * reply that stores the result in an Answered and read it on the next lines. That works only
 * because these operations call back before they return.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "host/drag_drop.hpp"
#include "host/gobject_ptr.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {
namespace fs = std::filesystem;
namespace {

// Takes the answer of an operation that answers at once.
struct Answered {
    // Empty until the first reply. A later reply overwrites the earlier one, so an answer has to
    // be checked before the next operation that should be judged.
    std::optional<Result<json>> value;
    // The callback keeps a plain pointer to this object, which must therefore outlive the
    // operation.
    Reply reply() {
        return [this](Result<json> r) { value = std::move(r); };
    }
};

struct Recorded : EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override { events.emplace_back(event, std::move(payload)); }
};

TEST(Plugins, DialogExtensionsMatchInAnyLetterCase) {
    EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    // Only letters get a two-case class, so the digit stays as it is.
    EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
    // A lone star stays a star: as "*.*" it would miss names without a dot.
    EXPECT_EQ(extension_pattern("*"), "*");
}

TEST(Plugins, OpenerOpensAnExistingPathOrRevealsItsFolder) {
    const fs::path dir = fs::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "a b.txt";
    std::ofstream(file) << "x";
    EXPECT_EQ(*opener_path("open_path", {{"path", file.string()}}), file.string());
    // Of a list, the first entry is the one returned.
    EXPECT_EQ(*opener_path("open_path", {{"paths", {file.string(), "/elsewhere"}}}), file.string());
    EXPECT_EQ(*opener_path("reveal_item_in_dir", {{"path", file.string()}}), dir.string());
    EXPECT_EQ(opener_path("open_path", json::object()).error().text, "opener.open_path: missing path");
    // A first entry that is not text gives the same error as no path at all.
    EXPECT_EQ(opener_path("open_path", {{"paths", json::array({7})}}).error().text, "opener.open_path: missing path");
    EXPECT_EQ(opener_path("open_path", {{"path", (dir / "gone").string()}}).error().text,
              "failed to open " + (dir / "gone").string() + ": no such file or folder");
    fs::remove_all(dir);
}

TEST(Plugins, NotificationScriptQuotesThePagesTexts) {
    // Quotes and line feeds come out as JSON escapes, so each text stays inside its string
    // literal, while "</script>" passes through unchanged.
    EXPECT_EQ(notification_script({{"title", "Done \"x\"</script>"}, {"body", "a\nb"}}),
              "new Notification(\"Done \\\"x\\\"</script>\",{\"body\":\"a\\nb\"});");
    EXPECT_EQ(notification_script(json::object()), "new Notification(\"\",{\"body\":\"\"});");
}

TEST(Plugins, EventEmitGoesToTheSinkAndNeedsAName) {
    Recorded sink;
    Answered a;
    event_op(sink, "emit", {{"event", "tab-moved"}, {"payload", {{"id", 3}}}}, a.reply());
    ASSERT_TRUE(a.value && *a.value);
    event_op(sink, "emit_to", {{"event", "no-payload"}}, a.reply());
    event_op(sink, "emit", {{"payload", 1}}, a.reply());
    ASSERT_TRUE(a.value && !*a.value);
    EXPECT_EQ(a.value->error().text, "event.emit: missing event");
    // The refused emit left nothing in the sink, and an absent payload is sent as the text null.
    const std::vector<std::pair<std::string, std::string>> want = {{"tab-moved", "{\"id\":3}"}, {"no-payload", "null"}};
    EXPECT_EQ(sink.events, want);
}

TEST(Plugins, AppNamesItselfAndRefusesWhatItLacks) {
    Answered a;
    app_op("name", a.reply());
    EXPECT_EQ(**a.value, "Morvalen");
    app_op("version", a.reply());
    EXPECT_EQ(**a.value, "1.2.0");
    app_op("supports_multiple_windows", a.reply());
    EXPECT_EQ(**a.value, false);
    app_op("hide", a.reply());
    EXPECT_EQ(a.value->error().text, "app.hide is not available in this build");
    Recorded sink;
    // The first two context members are null, so the refusal has to come without following either
    // of them.
    run_plugin(PluginContext{nullptr, nullptr, &sink, {}}, PluginCall{"shell", "execute"}, json::object(), a.reply());
    EXPECT_EQ(a.value->error().text, "shell.execute is not available in this build");
}

TEST(DragDrop, DroppedUrisBecomeLocalPaths) {
    const GText a(g_filename_to_uri("/tmp/a b/ü.txt", nullptr, nullptr));
    // The list ends at the null entry. The https entry has no local path and is left out of the
    // result.
    gchar* uris[] = {a.get(), const_cast<gchar*>("https://example.org/x"), const_cast<gchar*>("file:///srv/c"),
                     nullptr};
    const std::vector<std::string> want = {"/tmp/a b/ü.txt", "/srv/c"};
    EXPECT_EQ(paths_of_uris(uris), want);
    EXPECT_TRUE(paths_of_uris(nullptr).empty());
}

}  // namespace
}  // namespace morvalen::host
