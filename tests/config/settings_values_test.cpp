// Every setting with every kind of odd value in servers.toml either loads or
// gives the parse error, and a loaded record always saves back unchanged.
#include <gtest/gtest.h>

#include "config/temp_home.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;

// The 21 fields times 20 values give 420 cases, each with its own home so that no saved file
// reaches the next one. A case ends either at a parse error or after a load, a save and a second
// load.
TEST(SettingsValues, EveryFieldWithOddValuesLoadsOrFailsAndSavesBack) {
    const std::vector<std::string> texts = {"theme",      "font",         "cursorStyle",
                                            "rightClick", "defaultShell", "startupMode"};
    const std::vector<std::string> integers = {"fontSize", "scrollback", "termPadBottom"};
    const std::vector<std::string> flags = {"cursorBlink",   "copyOnSelect",     "restoreSessions",
                                            "autoReconnect", "visualBell",       "agentDetect",
                                            "notifyEnabled", "notifyAgentsOnly", "pasteUpload"};
    // The entries are raw TOML text, so "\"14\"" is a string and 14 would be a number. 4294967295
    // is the largest unsigned 32-bit value and the next entry is one above it; 1e39 fits a double
    // but not a float.
    const std::vector<std::string> odd = {
        "nan",    "+inf", "-inf", "1e39", "-1e39", "-1",   "0",           "4294967295", "4294967296", "1.5",
        "\"14\"", "true", "[]",   "[1]",  "{}",    "\"\"", "\"\\u0000\"", "1979-05-27", "[\"a\", 1]", "{ a = 1 }"};
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& group :
         {texts, integers, flags, std::vector<std::string>{"lineHeight", "pinnedServers", "keybinds"}})
        for (const auto& field : group)
            for (const auto& v : odd) cases.emplace_back(field, v);

    int loaded = 0;
    for (const auto& [field, value] : cases) {
        SCOPED_TRACE(field + " = " + value);
        TempHome home;
        TestApp t;
        TempHome::write(home.servers_toml(), "[settings]\n" + field + " = " + value + "\n");
        auto first = t.call("load_config");
        if (!first.ok) {
            EXPECT_EQ(first.text.rfind("parse " + home.servers_toml().string() + ": ", 0), 0u) << first.text;
            continue;
        }
        ++loaded;
        const json reply = json::parse(first.text);
        const json& settings = reply["settings"];
        // JSON has no NaN or infinity, and the JSON library writes such a float as null, which
        // this check would catch.
        EXPECT_TRUE(settings["lineHeight"].is_number()) << settings.dump();
        auto saved = t.call("save_settings", {{"settings", settings}});
        ASSERT_TRUE(saved.ok) << saved.text;
        EXPECT_EQ(t.call("load_config").text, first.text);
    }
    // Without a lower limit the test would also pass if every case were refused and no save ever
    // ran.
    EXPECT_GT(loaded, 30);
}

TEST(SettingsValues, LineHeightThatNoFloatHoldsLoadsAsTheDefault) {
    // The largest float is about 3.4e38, so 1e39 and -3.5e38 are out of range although TOML reads
    // them as doubles.
    for (const std::string value : {"nan", "-nan", "inf", "-inf", "1e39", "-3.5e38"}) {
        SCOPED_TRACE(value);
        TempHome home;
        TestApp t;
        TempHome::write(home.servers_toml(), "[settings]\nlineHeight = " + value + "\nfontSize = 16\n");
        auto r = t.call("load_config");
        ASSERT_TRUE(r.ok) << r.text;
        const json settings = json::parse(r.text)["settings"];
        // The dumped text tells the float 1.0 from an integer 1. The font size beside it shows
        // that one unusable value does not reset the rest of the table.
        EXPECT_EQ(settings["lineHeight"].dump(), "1.0");
        EXPECT_EQ(settings["fontSize"], 16);
    }
}
