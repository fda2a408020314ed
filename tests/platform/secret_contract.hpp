// What every SecretStore must do, as tables shared by the stores' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/secret_store.hpp"

namespace morvalen::testing {

// Repeats whole copies of s, so n is not a length: repeat(kGrin, 640) is 2,560 bytes of UTF-8 but
// 1,280 UTF-16 units. With n of 0 the result is empty.
inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

inline const std::string kGrin = "\xf0\x9f\x98\x80";  // outside the BMP: two UTF-16 units

struct SecretCase {
    std::string name, secret;
};
// The last row sits exactly on the limit: 640 characters of two units each make 1,280.
inline const SecretCase kRoundTrips[] = {
    {"non-BMP text", "p\xc3\xa4" + kGrin + "ss"},
    {"empty secret is a secret", ""},
    {"1,280 units", repeat(kGrin, 640)},
};

struct ForeignBlob {
    std::string name, blob, want;
};
// The bytes 00 D8 read as little-endian UTF-16 give 0xD800, the first half of a pair with nothing
// after it. The explicit length of 2 is needed because the literal begins with a zero byte, at
// which the string would otherwise end.
inline const ForeignBlob kForeignBlobs[] = {
    {"odd length", "abc", "keyring get: the stored secret has an odd number of bytes, it is not UTF-16 text"},
    {"lone surrogate", std::string("\x00\xd8", 2),
     "keyring get: the stored secret holds an unpaired surrogate, it is not UTF-16 text"},
};

inline const std::string kSecretOverLimit =
    "keyring set: the secret has 1281 UTF-16 code units, more than the limit of 1280";
inline const std::string kIdOverLimit = "keyring: the id has 514 bytes, more than the limit of 513";

// Drives the store through its interface; ids start with prefix.
inline void exercise_secret_store(platform::SecretStore& store, const std::string& prefix) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        const std::string id = prefix + "round-" + c.name;
        ASSERT_TRUE(store.set(id, c.secret));
        auto got = store.get(id);
        ASSERT_TRUE(got) << got.error().text;
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, c.secret);
        ASSERT_TRUE(store.remove(id));
    }

    const std::string id = prefix + "adhoc-1-host";
    auto none = store.get(id);
    // An absent id is a successful get that holds no value, so it can be told apart from an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(store.set(id, "first"));
    ASSERT_TRUE(store.set(id, "second"));
    EXPECT_EQ(store.get(id)->value_or("none"), "second");

    // 1,279 units plus a pair make 1,281, though the text has 1,280 characters: the limit counts
    // UTF-16 units.
    auto over = store.set(id, repeat("a", 1279) + kGrin);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, kSecretOverLimit);
    EXPECT_EQ(store.get(id)->value_or("none"), "second") << "the old secret stays";

    ASSERT_TRUE(store.remove(id));
    EXPECT_FALSE(store.get(id)->has_value());
    EXPECT_TRUE(store.remove(id)) << "removing nothing succeeds";

    // The prefix counts towards the limit. It must not be longer than 514 bytes, as the unsigned
    // subtraction would wrap to a huge count; with "mem-" it is 514 - 4 = 510.
    const std::string id514 = prefix + repeat("i", 514 - prefix.size());
    EXPECT_EQ(store.set(id514, "x").error().text, kIdOverLimit);
    EXPECT_EQ(store.get(id514).error().text, kIdOverLimit);
    EXPECT_EQ(store.remove(id514).error().text, kIdOverLimit);
}

// An id of exactly the limit is stored like any other.
inline void exercise_longest_id(platform::SecretStore& store, const std::string& prefix) {
    const std::string id513 = prefix + repeat("i", 513 - prefix.size());
    auto set = store.set(id513, "x");
    ASSERT_TRUE(set) << set.error().text;
    EXPECT_TRUE(store.get(id513)->has_value());
    ASSERT_TRUE(store.remove(id513));
    EXPECT_FALSE(store.get(id513)->has_value());
}

}  // namespace morvalen::testing
