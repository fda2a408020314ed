#include <windows.h>

#include <string>

#include "platform/windows/text.hpp"

namespace morvalen::platform::windows {
namespace {

// Case-ignorable as far as it decides a final sigma: marks, format characters and
// the word-internal punctuation of the Unicode list.
bool case_ignorable(wchar_t c) {
    WORD type3 = 0;
    GetStringTypeW(CT_CTYPE3, &c, 1, &type3);
    if (type3 & (C3_NONSPACING | C3_DIACRITIC)) return true;
    switch (c) {
        case L'\'':
        case L'.':
        case L':':
        case L'^':
        case L'`':
        case 0x00A8:
        case 0x00AD:
        case 0x00AF:
        case 0x00B4:
        case 0x00B7:
        case 0x00B8:
        case 0x2018:
        case 0x2019:
        case 0x2024:
        case 0x2027:
        case 0x200B:
        case 0x200C:
        case 0x200D: return true;
        default: return false;
    }
}

// A letter with a case: one whose upper or lower form differs from it.
bool cased(wchar_t c) {
    if (!IsCharAlphaW(c)) return false;
    return IsCharUpperW(c) || IsCharLowerW(c);
}

}  // namespace

std::string full_lower_case(std::string_view utf8) {
    std::wstring w = to_wide(utf8);
    if (w.empty()) return {};
    std::wstring lower(w.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(), static_cast<int>(w.size()),
                                lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (n <= 0) return std::string(utf8);
    lower.resize(static_cast<std::size_t>(n));
    std::wstring out;
    out.reserve(lower.size() + 4);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const wchar_t c = w[i];
        if (c == 0x0130) {
            out += L"i\u0307";
        } else if (c == 0x03A3) {
            // Final: a cased letter before it (past case-ignorables), none after it.
            std::size_t b = i;
            while (b > 0 && case_ignorable(w[b - 1])) --b;
            std::size_t a = i + 1;
            while (a < w.size() && case_ignorable(w[a])) ++a;
            const bool final = b > 0 && cased(w[b - 1]) && !(a < w.size() && cased(w[a]));
            out += final ? L'\u03C2' : L'\u03C3';
        } else {
            out += i < lower.size() ? lower[i] : c;
        }
    }
    return to_utf8(out);
}

}  // namespace morvalen::platform::windows
