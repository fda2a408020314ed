/*
 * Holds the base64 code to the standard alphabet with strict padding. The same rules are checked
 * through the one-call encoder and decoder, the check that yields no bytes, and the reader that
 * hands out bytes piece by piece. The check comes before the reader, and it must fail with the
 * same words as the decoder.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

using namespace morvalen;

TEST(Base64, EncodesPaddingByLength) {
    struct Case {
        std::string_view in, want;
    };
    // Three bytes make four characters. "abcd" is one full group, "YWJj", plus one byte left over,
    // which takes two characters and two pad signs, "ZA==".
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
    // "YR==" has good padding but unused bits that are not zero: R is 17, or 010001, and one byte
    // uses only the top two bits. Q, 16, is the one valid spelling here.
    const std::string_view bad[] = {"YQ",       "YQ=",  "Y===", "YR==", "YWJ=",  "YW=j",
                                    "YQ==YQ==", "YW J", "YWJ-", "====", "YQ==\n"};
    for (auto in : bad) {
        SCOPED_TRACE(in);
        EXPECT_FALSE(base64_decode(in));
    }
}

TEST(Base64, ReaderGivesTheBytesInPiecesOfAnySize) {
    // 1000, 1001 and 1002 leave 1, 2 and 0 bytes after the last full group. Pieces that are no
    // multiple of three make the reader carry part of a group over to the next call.
    for (const std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 1001u, 1002u}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const std::string text = base64_encode(bytes);
        ASSERT_TRUE(base64_check(text));
        EXPECT_EQ(base64_decoded_size(text), size);
        for (const std::size_t piece : {1u, 2u, 4u, 5u, 7u, 300u, 4096u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            Base64Reader reader(text);
            std::vector<std::uint8_t> got, buf(piece);
            for (std::size_t n; (n = reader.read(buf)) > 0;) {
                got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
                if (n < piece) EXPECT_EQ(reader.read(buf), 0u);  // short only at the end
            }
            EXPECT_EQ(got, bytes);
        }
    }
}

TEST(Base64, CheckGivesTheDecodersErrors) {
    // Offsets count from 0 and symbols are byte values: the blank is 32, and R in "YWJjYR==" is 82
    // at offset 5.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"YQ", "Invalid padding"},
        {"Y", "Invalid input length: 1"},
        {"YWJj YWJj", "Invalid symbol 32, offset 4."},
        {"YWJjYW-j", "Invalid symbol 45, offset 6."},
        {"YQ==YWJj", "Invalid padding"},
        {"YWJjYR==", "Invalid last symbol 82, offset 5."},
        {"YWJjYWJ=", "Invalid last symbol 74, offset 6."},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        auto checked = base64_check(in);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text, want);
        EXPECT_EQ(base64_decode(in).error().text, want);
    }
}
