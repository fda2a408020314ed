/*
 * Decodes UTF-8 by hand, one sequence at a time, and builds validation, lossy repair, white-space
 * search and trimming on that one decoder. The decoder reports a bad sequence as length 0 and each
 * caller picks its own answer: validation fails, the repair writes U+FFFD, the search steps one
 * byte on and the trim stops. No state is kept between calls.
 */
#include "config/text.hpp"

namespace morvalen::config {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    // Reads s[i] unchecked, so i must be below s.size().
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Has to come before the loop, which reads s[i + k] without a bounds check.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. C1 81 decodes to 0x41, which is
    // below the two-byte min of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode(s, i, cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode(s, i, cp);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // One U+FFFD per undecodable byte, not per sequence: a cut-off E2 82 at the end gives
            // two.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t find_unicode_space(std::string_view s, std::size_t from, std::size_t& len) {
    char32_t cp;
    for (std::size_t i = from; i < s.size();) {
        std::size_t n = decode(s, i, cp);
        if (!n) n = 1;
        else if (is_unicode_space(cp)) {
            len = n;
            return i;
        }
        i += n;
    }
    return std::string_view::npos;
}

std::string_view trim_unicode_space(std::string_view s) {
    char32_t cp;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t n = decode(s, start, cp);
        if (!n || !is_unicode_space(cp)) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last sequence.
        std::size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
        const std::size_t n = decode(s, b, cp);
        // The sequence must reach exactly to end. In a space followed by a stray 0x80, b steps
        // back to the space, but n is 1 against a span of 2, so both bytes stay.
        if (n != end - b || !is_unicode_space(cp)) break;
        end = b;
    }
    return s.substr(start, end - start);
}

}  // namespace morvalen::config
