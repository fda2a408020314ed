#include "base/base64.hpp"

#include <gtest/gtest.h>

using namespace morvalen;

TEST(Base64, EncodesPaddingByLength) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base64_encode(c.in), c.want);
    }
}

TEST(Base64, RoundTripsAllByteValues) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    auto back = base64_decode(base64_encode(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
}

TEST(Base64, RefusesNonCanonicalInput) {
    const std::string_view bad[] = {"YQ", "YQ=", "Y===", "YR==", "YWJ=", "YW=j", "YQ==YQ==", "YW J", "YWJ-", "====", "YQ==\n"};
    for (auto in : bad) {
        SCOPED_TRACE(in);
        EXPECT_FALSE(base64_decode(in));
    }
}
