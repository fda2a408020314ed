/*
 * Converts between UTF-8 and UTF-16 by hand and turns system error codes into text. Bad input
 * never stops a conversion: next_utf8 and to_utf8 put U+FFFD in its place and go on. The error
 * texts come from Windows as UTF-16 and pass through to_utf8.
 */
#include "platform/windows/text.hpp"

#include <windows.h>

#include "base/utf8.hpp"

namespace morvalen::platform::windows {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at s[i] and its length in bytes; invalid sequences count one byte.
std::pair<char32_t, std::size_t> next_utf8(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    std::size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Also taken when the text ends inside a sequence. Counting one byte lets the decoder pick up
    // again at the next one.
    if (len == 0 || i + len > s.size()) return {kReplacement, 1};
    // Keeps the lead byte's payload: E2 82 AC has length 3, so E2 & 0x0F gives 2, and the two
    // following bytes make it 0x20AC.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return {kReplacement, 1};
        c = (c << 6) | (t & 0x3F);
    }
    // Refuses overlong forms: C0 80 would decode to 0, below the minimum of 0x80 for two bytes.
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kReplacement, 1};
    return {c, len};
}

}  // namespace

std::wstring to_wide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto [c, len] = next_utf8(s, i);
        i += len;
        if (c >= 0x10000) {
            // U+1F600 becomes 0xF600 here, whose upper bits give D83D and lower ten bits DE00.
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 | (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 | (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::string to_utf8(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t u = static_cast<char16_t>(s[i]);
        // Only a high surrogate followed by a low one is joined; the extra step of i then skips
        // the second half.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<char16_t>(s[i + 1]) - 0xDC00));
            ++i;
        } else {
            put_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
        }
    }
    return out;
}

std::string os_error_text(std::uint32_t code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system stores a new block's address in buf, which LocalFree must
    // release. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring msg = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
    // A code without a message still yields its number, as in "error (os error 5)".
    std::string text = msg.empty() ? "error" : to_utf8(msg);
    return text + " (os error " + std::to_string(code) + ")";
}

// Call it straight after the failing function, before another call replaces the code.
std::string last_error_text() { return os_error_text(GetLastError()); }

}  // namespace morvalen::platform::windows
