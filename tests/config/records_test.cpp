/*
 * Checks how config records pass between JSON, TOML and their structs, all in memory. The first
 * test feeds the JSON readers bad input and compares exact error texts; the second covers absent
 * fields, nulls and records given as positional arrays; the last writes a Config as TOML and
 * parses it again. Writer and parser have to agree on quoting for that round trip to give an equal
 * Config, so a change to one usually needs the other.
 */
#include "config/records.hpp"

#include <gtest/gtest.h>

#include "config/toml_io.hpp"

using namespace morvalen;
using namespace morvalen::config;

TEST(ConfigRecords, JsonReaderErrors) {
    struct Case {
        std::string_view name;
        json in;
        std::string want;
    };
    // Braces holding name and value pairs build a JSON object, while a list of plain values such
    // as {"id", "ssh"} builds an array, the positional form of a record. Two values are too few
    // because the required name comes third; the last row has 16 values for 15 fields.
    const Case cases[] = {
        {"no name", json::object(), "missing field `name`"},
        {"null host", {{"name", "a"}, {"host", nullptr}}, "invalid type: null, expected a string"},
        {"port too large", {{"name", "a"}, {"port", 70000}}, "invalid value: integer `70000`, expected u16"},
        {"port as text", {{"name", "a"}, {"port", "22"}}, "invalid type: string \"22\", expected u16"},
        {"tag not text", {{"name", "a"}, {"tags", {1}}}, "invalid type: integer `1`, expected a string"},
        {"tags not list", {{"name", "a"}, {"tags", "x"}}, "invalid type: string \"x\", expected a sequence"},
        {"preset as number", {{"name", "a"}, {"applyMorvPreset", 1}}, "invalid type: integer `1`, expected a boolean"},
        {"record as text", "web", "invalid type: string \"web\", expected struct Server"},
        {"array too short", {"id", "ssh"}, "invalid length 2, expected struct Server with 15 elements"},
        {"array too long",
         json(std::vector<json>{"", "ssh", "n", nullptr, nullptr, "", 22, "", "key", nullptr, nullptr, "t", nullptr,
                                false, json::array(), "extra"}),
         "invalid length 16, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_server_json(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.want);
    }
    auto f = read_folder_json(json::array());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text, "invalid length 0, expected struct Folder with 1 element");
    auto s = read_settings_json({{"lineHeight", "1"}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "invalid type: string \"1\", expected f32");
    auto k = read_settings_json({{"keybinds", {{"newTab", 1}}}});
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().text, "invalid type: integer `1`, expected a string");
    // null can stand for an absent optional field such as folder, but it does not stand for a
    // whole record with default values.
    auto n = read_settings_json(nullptr);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "invalid type: null, expected struct Settings");
}

TEST(ConfigRecords, DefaultsNullsAndArrayForms) {
    // The null folder and the unknown key must leave no trace: the result equals a Server on which
    // just the name was set.
    auto only_name = read_server_json({{"name", "a"}, {"folder", nullptr}, {"unknown", {1, 2}}});
    ASSERT_TRUE(only_name);
    Server want;
    want.name = "a";
    EXPECT_EQ(*only_name, want);
    // Comparing the dumped text also fixes the order of the keys and that empty optional fields
    // appear as null instead of being left out.
    EXPECT_EQ(to_json(*only_name).dump(),
              R"({"id":"","kind":"ssh","name":"a","folder":null,"path":null,"host":"","port":22,"user":"",)"
              R"("auth":"key","keyRef":null,"jump":null,"term":"xterm-256color","startup":null,)"
              R"("applyMorvPreset":false,"tags":[]})");

    // Values fill the fields in order: id, kind, name, folder. The array ends there, so port keeps
    // its default of 22.
    auto positional = read_server_json({"i", "local", "n", "F"});
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->id, "i");
    EXPECT_EQ(positional->kind, "local");
    EXPECT_EQ(positional->folder, std::optional<std::string>("F"));
    EXPECT_EQ(positional->port, 22);

    auto settings = read_settings_json({"dark", "Fira Code", 16});
    ASSERT_TRUE(settings);
    Settings s;
    s.theme = "dark";
    s.font = "Fira Code";
    s.font_size = 16;
    EXPECT_EQ(*settings, s);

    // TOML drops values beyond a record's last field.
    auto toml = parse_config_toml("[[servers]]\nname = 'a'\n[settings]\nfontSize = 16\n");
    ASSERT_TRUE(toml);
    EXPECT_EQ(toml->settings.font_size, 16u);
    EXPECT_EQ(toml->settings.theme, "tokyo-night");
    // A folder has one field, so 'extra' is surplus and ignored here, whereas the JSON reader
    // rejects a server array that is too long.
    auto long_folder = parse_config_toml("folders = [['A', 'extra']]\n");
    ASSERT_TRUE(long_folder) << long_folder.error().text;
    EXPECT_EQ(long_folder->folders, std::vector<Folder>{{"A"}});
}

TEST(ConfigRecords, TextsThatNeedEscapesSurviveTheFile) {
    Config c;
    Server s;
    s.id = "x";
    s.name = "quote \" back\\slash 'single' tab\t nl\n del\x7f \xf0\x9f\x98\x80";
    // Backslashes without a single quote fit a TOML literal string, which has no escapes, so the
    // path is expected in the file exactly as it is.
    s.key_ref = "C:\\keys\\id";
    s.startup = "it's C:\\x";  // a backslash with a quote: basic string
    s.tags = {"", "b"};
    c.servers.push_back(s);
    // Unquoted, a.b would be a dotted key, meaning b inside a table a, so this key must be written
    // in quotes to come back as one name.
    c.settings.keybinds = {{"a.b", "Ctrl+\""}, {"plain_key-1", ""}};
    const std::string text = config_to_toml(c);
    EXPECT_NE(text.find("keyRef = 'C:\\keys\\id'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("startup = \"it's C:\\\\x\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"a.b\" = \"Ctrl+\\\"\"\n"), std::string::npos) << text;
    auto back = parse_config_toml(text);
    ASSERT_TRUE(back) << back.error().text << "\n" << text;
    EXPECT_EQ(*back, c);
}
