// Page JSON with lone surrogates, broken UTF-8 and deep nesting.
#include <gtest/gtest.h>

#include "base/json_read.hpp"

using namespace morvalen;

TEST(JsonText, LoneSurrogatesAndBrokenUtf8BecomeReplacementCharacters) {
    struct Case {
        std::string in, want;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {R"({"a":"x\ud800"})", "x" + fffd},
        {R"({"a":"\udc00x"})", fffd + "x"},
        {R"({"a":"\ud800\ud800\udc00"})", fffd + "\xF0\x90\x80\x80"},
        {R"({"a":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},
        {R"({"a":"\\ud800"})", "\\ud800"},  // an escaped backslash, no escape
        {R"({"a":"\ud800\n"})", fffd + "\n"},
        {R"({"a":"\ud800)", ""},  // cut short: still a syntax error
        {"{\"a\":\"\xED\xA0\x80x\"}", fffd + fffd + fffd + "x"},
        {"{\"a\":\"\xC3\"}", fffd},
        {"{\"a\":\"\xC3\xA9\"}", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto parsed = parse_json(repair_json_text(c.in));
        if (c.want.empty()) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().text;
        EXPECT_EQ((*parsed)["a"].get<std::string>(), c.want);
    }
}

TEST(JsonText, NestingBeyondTheLimitIsRefusedWithoutRecursion) {
    for (const std::size_t depth : {std::size_t(kMaxJsonDepth) + 1, std::size_t(1000000)}) {
        SCOPED_TRACE(depth);
        const std::string text = R"({"t":"k","cmd":"c","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
        auto r = parse_json(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "nested deeper than 128 levels");
        bool too_deep = false;
        const json msg = parse_json_within_depth(text, too_deep);
        EXPECT_TRUE(too_deep);
        ASSERT_TRUE(msg.is_object());
        EXPECT_EQ(msg["cmd"], "c");
    }
    const std::string ok = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
    EXPECT_TRUE(parse_json(ok));
}
