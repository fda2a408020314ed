/*
 * Holds the parts of the streaming tokenizer that need no handler type: the scan for special
 * bytes, UTF-8 output, the per-line reset, and the byte-wise handling of escapes, non-ASCII white
 * space and huge numbers. The templates in the header drive them and pass decoded text on to the
 * handler. Progress lives in the tokenizer's fields, so a character or escape cut between two
 * pieces resumes with the next one. A fault is signalled by St::Bad or a false result, and the
 * feed loop then skips to the line's end.
 */
#include "usage/json_tokenizer.hpp"

#include <charconv>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/text.hpp"

namespace morvalen::usage {

namespace {
// Expects a byte of 0x80 or above. The answer is at least 2, so such a byte is never judged alone.
std::size_t utf8_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }
}  // namespace

const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    auto special = [&](__m128i v) {
        const __m128i q = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        // The unsigned maximum with 0x1F equals 0x1F just for bytes up to 0x1F. A signed
        // comparison would also catch bytes from 0x80 on, which are ordinary UTF-8 text.
        return _mm_or_si128(q, _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    };
    while (end - p >= 32) {
        const __m128i a = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i b = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                              (static_cast<unsigned>(_mm_movemask_epi8(b)) << 16);
        // Bit i of the mask stands for p[i], so the lowest set bit is the first hit: a quote at
        // p[18] sets bit 2 of b's half, shifted to 18.
        if (mask) return p + __builtin_ctz(mask);
        p += 32;
    }
#endif
    // Crosses the last bytes, fewer than 32 with SSE2, without reading past end.
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return end;
}

namespace detail {

// Example: U+20AC takes the three-byte form E2 82 AC. Surrogates are not checked for here;
// escape_byte turns unpaired ones into a fault before they get this far.
std::size_t encode_utf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace detail

void JsonTokenizer::reset_line() {
    st_ = St::LineStart;
    depth_ = 0;
    // Beyond 64 words, that is 4096 levels, the memory is given back so one deeply nested line
    // doesn't hold on to it. Otherwise old bits may stay, since push writes its level's bit either
    // way.
    if (kinds_.size() > 64) {
        kinds_.assign(1, 0);
        kinds_.shrink_to_fit();
    }
    // A line may break off between surrogate halves or inside a character; leftovers would spoil
    // the next line.
    high_ = 0;
    pend_len_ = 0;
}

// A byte at or above 0x80 before or after the object: part of a white-space character or the
// line is not one object.
bool JsonTokenizer::unicode_space(const char*& p, const char* end) {
    while (p < end) {
        // p is the caller's own cursor and moves past just the bytes taken. pend_ has room for 4,
        // the longest length utf8_length gives.
        pend_[pend_len_++] = *p++;
        if (pend_len_ == utf8_length(static_cast<unsigned char>(pend_[0]))) {
            const std::string_view ch(pend_.data(), pend_len_);
            pend_len_ = 0;
            return config::trim_unicode_space(ch).empty();
        }
    }
    return true;  // the rest arrives with the next piece
}

char32_t JsonTokenizer::escape_byte(unsigned char c) {
    switch (st_) {
        case St::Escape:
            st_ = St::String;
            switch (c) {
                case '"':
                case '\\':
                case '/': return c;
                case 'b': return '\b';
                case 'f': return '\f';
                case 'n': return '\n';
                case 'r': return '\r';
                case 't': return '\t';
                case 'u':
                    st_ = St::Hex;
                    hex_left_ = 4;
                    hex_ = 0;
                    return kNoCodePoint;
                default: st_ = St::Bad; return kNoCodePoint;
            }
        case St::Hex: {
            const int x = detail::hex_value(c);
            if (x < 0) {
                st_ = St::Bad;
                return kNoCodePoint;
            }
            hex_ = (hex_ << 4) | static_cast<char32_t>(x);
            // Nothing is decided before the fourth digit.
            if (--hex_left_) return kNoCodePoint;
            const bool low = hex_ >= 0xDC00 && hex_ <= 0xDFFF;
            if (high_) {
                if (!low) {
                    st_ = St::Bad;
                    return kNoCodePoint;
                }
                // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                const char32_t cp = 0x10000 + ((high_ - 0xD800) << 10) + (hex_ - 0xDC00);
                high_ = 0;
                st_ = St::String;
                return cp;
            }
            if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
                high_ = hex_;
                st_ = St::HighBackslash;
                return kNoCodePoint;
            }
            if (low) {
                st_ = St::Bad;
                return kNoCodePoint;
            }
            st_ = St::String;
            return hex_;
        }
        case St::HighBackslash: st_ = c == '\\' ? St::HighU : St::Bad; return kNoCodePoint;
        case St::HighU:
            if (c == 'u') {
                st_ = St::Hex;
                hex_left_ = 4;
                hex_ = 0;
            } else {
                st_ = St::Bad;
            }
            return kNoCodePoint;
        default: return kNoCodePoint;
    }
}

// Between 1e308 and 1e309 a correctly rounding reader decides. Digits past the kept ones only
// matter through whether any of them is not 0.
bool JsonTokenizer::number_finite_near_limit() const {
    // The power of ten of the first significant digit: 2 for 123, -2 for 0.05, where one zero
    // follows the point.
    const std::int64_t lead = num_int_digits_ > 0 ? num_int_digits_ - 1 : -(num_frac_zeros_ + 1);
    const std::int64_t e = lead + (num_exp_minus_ ? -num_exp_ : num_exp_);
    if (e != 308) return e < 308;
    std::string text = "0.";
    text.append(num_sig_.data(), num_sig_len_);
    // Stands for the cut digits, so a value just above a rounding boundary isn't taken for the
    // boundary itself.
    if (num_cut_nonzero_) text += '1';
    // The digits follow "0.", hence 309 rather than 308: 1.7e308 becomes 0.17e309 and fits,
    // 1.8e308 becomes 0.18e309 and is out of range.
    text += "e309";
    double v;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec != std::errc::result_out_of_range;
}

}  // namespace morvalen::usage
