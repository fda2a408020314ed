/*
 * Turns an id and a UTF-8 secret into the form a credential store keeps, and turns the stored
 * bytes back into text. encode_secret and decode_secret mirror each other: put_unit writes the low
 * byte first and decode_secret reads in the same order. The functions share no state, and a broken
 * limit or malformed blob comes back as an error text.
 */
#include "platform/secret_entry.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace morvalen::platform {
namespace {

void put_unit(std::string& out, std::uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

}  // namespace

// The target-name limit (fewer than 32,768 bytes) follows from the id's limit.
Result<SecretEntry> secret_entry(std::string_view id) {
    if (id.size() > kMaxIdBytes)
        return err("keyring: the id has " + std::to_string(id.size()) + " bytes, more than the limit of " +
                   std::to_string(kMaxIdBytes));
    return SecretEntry{std::string(id) + "." + std::string(kSecretService), std::string(id)};
}

// The limit is tested after the conversion because it counts UTF-16 units, not input bytes: a
// character at or above U+10000 costs two units.
Result<std::string> encode_secret(std::string_view s) {
    std::string out;
    // Two output bytes per input byte is the upper bound, reached by ASCII, so the string does not
    // grow again.
    out.reserve(s.size() * 2);
    // Texts arrive as valid UTF-8 from the JSON reader; a stray byte becomes U+FFFD.
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) c = b0;
        else if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size()) c = ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F), len = 2;
        else if ((b0 & 0xF0) == 0xE0 && i + 2 < s.size())
            c = ((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), len = 3;
        else if ((b0 & 0xF8) == 0xF0 && i + 3 < s.size())
            c = ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F), len = 4;
        i += len;
        // U+1F600 less 0x10000 is 0xF600, which gives the units D83D and DE00, stored as the bytes
        // 3D D8 00 DE.
        if (c >= 0x10000) {
            c -= 0x10000;
            put_unit(out, static_cast<std::uint16_t>(0xD800 | (c >> 10)));
            put_unit(out, static_cast<std::uint16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            put_unit(out, static_cast<std::uint16_t>(c));
        }
    }
    const std::size_t units = out.size() / 2;
    if (units > kMaxSecretUnits)
        return err("keyring set: the secret has " + std::to_string(units) +
                   " UTF-16 code units, more than the limit of " + std::to_string(kMaxSecretUnits));
    return out;
}

Result<std::string> decode_secret(std::string_view blob) {
    if (blob.size() % 2) return err("keyring get: the stored secret has an odd number of bytes, it is not UTF-16 text");
    std::string out;
    out.reserve(blob.size());
    auto unit = [&](std::size_t i) {
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
        // other half.
        return static_cast<std::uint16_t>(static_cast<unsigned char>(blob[2 * i]) |
                                          (static_cast<unsigned char>(blob[2 * i + 1]) << 8));
    };
    const std::size_t n = blob.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t u = unit(i);
        // i + 1 < n is tested first, so a high surrogate at the end never reads past the blob and
        // falls through to the error below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return err("keyring get: the stored secret holds an unpaired surrogate, it is not UTF-16 text");
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

}  // namespace morvalen::platform
