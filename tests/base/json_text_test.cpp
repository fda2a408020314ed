// Page JSON with lone surrogates, broken UTF-8 and deep nesting.
#include <gtest/gtest.h>

#include "base/json_read.hpp"

using namespace morvalen;

// The repair runs on the raw text before the parser sees it, and it must change only what is
// broken: valid pairs, valid UTF-8 and escaped backslashes come through as they were.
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
        // An empty want marks a row that must stay a syntax error after the repair.
        if (c.want.empty()) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().text;
        EXPECT_EQ((*parsed)["a"].get<std::string>(), c.want);
    }
}

TEST(JsonText, NestingBeyondTheLimitIsRefusedWithoutRecursion) {
    // One level over the limit tests the boundary; a million levels would exhaust the stack if the
    // parser recursed into them.
    for (const std::size_t depth : {std::size_t(kMaxJsonDepth) + 1, std::size_t(1000000)}) {
        SCOPED_TRACE(depth);
        const std::string text = R"({"t":"k","cmd":"c","args":{"a":)" + std::string(depth, '[') +
                                 std::string(depth, ']') + "}}";
        auto r = parse_json(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "nested deeper than 128 levels");
        bool too_deep = false;
        // Unlike parse_json, this call still yields the outer object when the arguments are too
        // deep, so the command name can be read from it.
        const json msg = parse_json_within_depth(text, too_deep);
        EXPECT_TRUE(too_deep);
        ASSERT_TRUE(msg.is_object());
        EXPECT_EQ(msg["cmd"], "c");
    }
    const std::string ok = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
    EXPECT_TRUE(parse_json(ok));
}

// The page's calls take a quicker road than other text; the value is the one the
// full parser gives, down to the kind of every number.
TEST(JsonText, CallsReadAsTheFullParserReadsThem) {
    // Plain == is not enough: the library calls 1 and 1.0 equal, so the types are compared first.
    // A discarded value does not equal itself and needs its own branch. The lambda gets itself as
    // an argument because it cannot name itself.
    const auto same = [](const json& a, const json& b, auto& self) -> bool {
        if (a.type() != b.type()) return false;
        if (a.is_discarded()) return true;  // refused by both
        if (a.is_object()) {
            if (a.size() != b.size()) return false;
            // Both objects are walked in step, so the order of members counts too. The equal sizes
            // keep ib inside its range.
            for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
                if (ia.key() != ib.key() || !self(*ia, *ib, self)) return false;
            return true;
        }
        if (a.is_array()) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!self(a[i], b[i], self)) return false;
            return true;
        }
        return a == b;
    };
    const std::string big(3 << 20, 'Q');
    // The number row sits on the edges of the integer types: 18446744073709551615 is the largest
    // unsigned 64-bit value, and one more no longer fits and becomes a floating point number.
    const std::string texts[] = {
        R"({"t":"k","cmd":"c","args":{"n":[0,7,-7,1.5,-0,-0.0,1e2,18446744073709551615,18446744073709551616,9223372036854775807,-9223372036854775808]}})",
        R"({"a":1,"b":2,"a":3})",  // a repeated key: first place, last value
        R"({"s":"tab\tnew\nquote\"slash\\\/u\u00e9\uD83D\uDE00","e":"","u":"é"})",
        R"({"deep":[[[{"x":[true,false,null]}]]],"o":{}} )",
        "{\"raw\":\"a\tb\"}",  // a raw control character: refused by both
        R"({"a":1,})",
        R"([1,2])",
        R"("text")",
        "{\"b64\":\"" + big + "\",\"ext\":\"png\"}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        // Starts as true, so the check below passes only if the call itself clears it.
        bool too_deep = true;
        const json got = parse_json_within_depth(text, too_deep);
        EXPECT_FALSE(too_deep);
        // With exceptions turned off, a syntax error gives a discarded value, which can then be
        // compared like any other.
        const json want = json::parse(text, nullptr, false);
        EXPECT_TRUE(same(got, want, same)) << got.dump().substr(0, 200) << "\n" << want.dump().substr(0, 200);
    }
}
