#include "usage/line_scan.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/text.hpp"

namespace morvalen::usage {

enum class LineScanner::St : std::uint8_t {
    LineStart,   // white space before the object
    ObjFirst,    // after "{": a key or "}"
    ObjKey,      // after ",": a key
    Colon,
    Value,
    ArrFirst,    // after "[": a value or "]"
    AfterValue,  // "," or the container's end
    String,
    Escape,         // after "\"
    Hex,            // inside \uXXXX
    HighBackslash,  // a high surrogate was read: "\" of its low half due
    HighU,          // then "u"
    NumMinus,
    NumZero,
    NumInt,
    NumDot,
    NumFrac,
    NumE,
    NumESign,
    NumExp,
    Literal,
    Trailer,  // the object is closed: only white space may follow
    Bad,      // the line does not count: skip to its end
};

enum class LineScanner::Str : std::uint8_t { Key, OtherKey, Value, Stamp, Model };

enum class LineScanner::Slot : std::uint8_t { None, Stamp, Message, Usage, Model, Count };

namespace {

struct Prices {
    double input, output, cache_write, cache_read;  // USD per million tokens
};
constexpr Prices kSonnet{3, 15, 3.75, 0.3};
constexpr Prices kOpus{15, 75, 18.75, 1.5};
constexpr Prices kHaiku{0.8, 4, 1.0, 0.08};

constexpr std::string_view kCountKeys[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                           "cache_read_input_tokens"};

bool json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t utf8_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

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

// The first '"', '\' or control character in [p, end), else end. Long message texts are
// crossed here, 32 bytes a step.
const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    auto special = [&](__m128i v) {
        const __m128i q = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        return _mm_or_si128(q, _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    };
    while (end - p >= 32) {
        const __m128i a = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i b = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                              (static_cast<unsigned>(_mm_movemask_epi8(b)) << 16);
        if (mask) return p + __builtin_ctz(mask);
        p += 32;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return end;
}

}  // namespace

namespace detail {

void FamilyMatcher::letter(char32_t c) {
    static constexpr char kOpus[] = "opus";
    static constexpr char kHaiku[] = "haiku";
    // Neither word has a proper prefix that is also its suffix, so a mismatch restarts the match.
    if (opus < 4) opus = c == static_cast<unsigned char>(kOpus[opus]) ? opus + 1 : c == 'o';
    if (haiku < 5) haiku = c == static_cast<unsigned char>(kHaiku[haiku]) ? haiku + 1 : c == 'h';
}

// Full lower-casing in the root locale yields an ASCII letter only for A-Z, U+0130 (i and a
// combining dot above) and U+212A KELVIN SIGN (k); every other character stays outside ASCII.
void FamilyMatcher::code_point(char32_t c) {
    if (c >= 'A' && c <= 'Z') {
        letter(c + 32);
    } else if (c == 0x130) {
        letter('i');
        letter(0x307);
    } else if (c == 0x212A) {
        letter('k');
    } else {
        letter(c);
    }
}

void FamilyMatcher::byte(unsigned char b) {
    if (need) {
        cp = (cp << 6) | (b & 0x3F);
        if (--need == 0) code_point(cp);
    } else if (b < 0x80) {
        code_point(b);
    } else {
        need = static_cast<std::uint8_t>(utf8_length(b) - 1);
        cp = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
    }
}

Family FamilyMatcher::family() const {
    if (opus == 4) return Family::Opus;
    if (haiku == 5) return Family::Haiku;
    return Family::Sonnet;
}

// In a valid timestamp every byte from the 21st up to the zone (at most 6 bytes) is a fraction
// digit, and only the first nine of those count; so the bytes between the first 40 and the
// last 8 must be digits and are dropped.
void StampText::byte(char c) {
    if (head_len < head.size()) {
        head[head_len++] = c;
        return;
    }
    tail[tail_len++] = c;
    if (tail_len == tail.size()) {
        for (std::size_t i = 0; i < 8; ++i)
            if (!digit(static_cast<unsigned char>(tail[i]))) middle_bad = true;
        std::memmove(tail.data(), tail.data() + 8, 8);
        tail_len = 8;
    }
}

std::optional<Instant> StampText::read() const {
    if (middle_bad) return std::nullopt;
    std::string text(head.data(), head_len);
    text.append(tail.data(), tail_len);
    return parse_rfc3339(text);
}

}  // namespace detail

Family model_family(std::string_view model) {
    detail::FamilyMatcher m;
    for (const char c : model) m.byte(static_cast<unsigned char>(c));
    return m.family();
}

double line_cost(const LineUsage& u) {
    const Prices& p = u.family == Family::Opus ? kOpus : u.family == Family::Haiku ? kHaiku : kSonnet;
    const double in = static_cast<double>(u.input) * (p.input / 1e6);
    const double out = static_cast<double>(u.output) * (p.output / 1e6);
    const double cw = static_cast<double>(u.cache_write) * (p.cache_write / 1e6);
    const double cr = static_cast<double>(u.cache_read) * (p.cache_read / 1e6);
    return ((in + out) + cw) + cr;
}

LineScanner::LineScanner(Instant cutoff) : cutoff_(cutoff), st_(St::LineStart) { kinds_.resize(1); }

void LineScanner::reset_line() {
    st_ = St::LineStart;
    depth_ = 0;
    if (kinds_.size() > 64) {
        kinds_.assign(1, 0);
        kinds_.shrink_to_fit();
    }
    high_ = 0;
    pend_len_ = 0;
    slot_ = Slot::None;
    stamp_ = Stamp::Absent;
    message_ = Message::Absent;
    sides_ = {};
}

void LineScanner::end_line(std::vector<LineUsage>& counted) {
    if (st_ == St::Trailer && stamp_ == Stamp::InWindow && message_ != Message::Other) {
        const Side& m = sides_[message_ == Message::Object ? 1 : 0];
        if (m.has_usage) {
            LineUsage u;
            if (m.usage_object) {
                u.input = m.counts[0];
                u.output = m.counts[1];
                u.cache_write = m.counts[2];
                u.cache_read = m.counts[3];
            }
            u.family = m.model_string ? m.family : Family::Sonnet;
            if (u.input + u.output + u.cache_write + u.cache_read != 0) counted.push_back(u);
        }
    }
    reset_line();
}

void LineScanner::finish(std::vector<LineUsage>& counted) { end_line(counted); }

void LineScanner::push(bool object, Role role) {
    if (depth_ / 64 >= kinds_.size()) kinds_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    if (object) kinds_[depth_ / 64] |= bit;
    else kinds_[depth_ / 64] &= ~bit;
    ++depth_;
    if (depth_ < roles_.size()) roles_[depth_] = role;
    st_ = object ? St::ObjFirst : St::ArrFirst;
}

bool LineScanner::top_is_object() const { return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

void LineScanner::pop() {
    --depth_;
    st_ = depth_ == 0 ? St::Trailer : St::AfterValue;
}

// A byte at or above 0x80 before or after the object: part of a white-space character or the
// line does not count.
bool LineScanner::unicode_space(const char*& p, const char* end) {
    while (p < end) {
        pend_[pend_len_++] = *p++;
        if (pend_len_ == utf8_length(static_cast<unsigned char>(pend_[0]))) {
            const std::string_view ch(pend_.data(), pend_len_);
            pend_len_ = 0;
            return config::trim_unicode_space(ch).empty();
        }
    }
    return true;  // the rest arrives with the next piece
}

void LineScanner::string_text(const char* p, std::size_t n) {
    switch (str_) {
    case Str::Key:
        if (key_len_ + n <= key_.size()) {
            std::memcpy(key_.data() + key_len_, p, n);
            key_len_ = static_cast<std::uint8_t>(key_len_ + n);
        } else {
            key_len_ = key_.size() + 1;
        }
        break;
    case Str::Stamp:
        for (std::size_t i = 0; i < n; ++i) stamp_text_.byte(p[i]);
        break;
    case Str::Model:
        for (std::size_t i = 0; i < n; ++i) matcher_.byte(static_cast<unsigned char>(p[i]));
        break;
    case Str::OtherKey:
    case Str::Value:
        break;
    }
}

void LineScanner::emit_code_point(char32_t c) {
    if (str_ == Str::OtherKey || str_ == Str::Value) return;
    char buf[4];
    string_text(buf, encode_utf8(c, buf));
}

void LineScanner::key_done() {
    slot_ = Slot::None;
    if (key_len_ > key_.size()) return;
    const std::string_view key(key_.data(), key_len_);
    const Role role = roles_[depth_];
    if (role == Role::Usage) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            if (key == kCountKeys[i]) {
                sides_[usage_side_].counts[i] = 0;
                count_index_ = i;
                slot_ = Slot::Count;
            }
        }
        return;
    }
    const std::uint8_t side = role == Role::Message ? 1 : 0;
    if (key == "usage") {
        sides_[side].has_usage = true;
        sides_[side].usage_object = false;
        sides_[side].counts = {};
        usage_side_ = side;
        slot_ = Slot::Usage;
    } else if (key == "model") {
        sides_[side].model_string = false;
        usage_side_ = side;
        slot_ = Slot::Model;
    } else if (role == Role::Top && key == "timestamp") {
        stamp_ = Stamp::Other;
        slot_ = Slot::Stamp;
    } else if (role == Role::Top && key == "message") {
        message_ = Message::Other;
        sides_[1] = {};
        slot_ = Slot::Message;
    }
}

void LineScanner::string_done() {
    switch (str_) {
    case Str::Key:
        key_done();
        st_ = St::Colon;
        return;
    case Str::OtherKey:
        slot_ = Slot::None;
        st_ = St::Colon;
        return;
    case Str::Stamp:
        if (const auto at = stamp_text_.read(); at && *at >= cutoff_) stamp_ = Stamp::InWindow;
        break;
    case Str::Model:
        sides_[usage_side_].model_string = true;
        sides_[usage_side_].family = matcher_.family();
        break;
    case Str::Value:
        break;
    }
    slot_ = Slot::None;
    st_ = St::AfterValue;
}

// Reads string bytes up to the next special character and handles it. In a string whose text
// is not kept, escapes that lie whole within the piece are checked and crossed here too: long
// message texts hold many of them.
const char* LineScanner::string_body(const char* p, const char* end) {
    const bool keep = str_ != Str::OtherKey && str_ != Str::Value;
    for (;;) {
        const char* q = find_special(p, end);
        if (keep && q != p) string_text(p, static_cast<std::size_t>(q - p));
        if (q == end) return end;
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
            string_done();
            return q + 1;
        }
        if (c != '\\') {
            st_ = St::Bad;            // a raw control character
            return c == '\n' ? q : q + 1;  // a line feed also ends the line
        }
        if (!keep && end - q >= 2) {
            switch (q[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                p = q + 2;
                continue;
            default:
                break;
            }
            if (q[1] == 'u' && end - q >= 6) {
                const auto hex4 = [](const char* h) {
                    int v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = hex_value(static_cast<unsigned char>(h[i]));
                        if (d < 0) return -1;
                        v = v * 16 + d;
                    }
                    return v;
                };
                const int v = hex4(q + 2);
                if (v >= 0 && (v < 0xD800 || v > 0xDFFF)) {
                    p = q + 6;
                    continue;
                }
                if (v >= 0xD800 && v <= 0xDBFF && end - q >= 12 && q[6] == '\\' && q[7] == 'u') {
                    const int w = hex4(q + 8);
                    if (w >= 0xDC00 && w <= 0xDFFF) {
                        p = q + 12;
                        continue;
                    }
                }
            }
        }
        st_ = St::Escape;  // read byte by byte, across pieces or to its error
        return q + 1;
    }
}

bool LineScanner::begin_value(unsigned char c) {
    const Slot slot = slot_;
    switch (c) {
    case '{': {
        Role role = Role::None;
        if (slot == Slot::Message) {
            message_ = Message::Object;
            role = Role::Message;
        } else if (slot == Slot::Usage) {
            sides_[usage_side_].usage_object = true;
            role = Role::Usage;
        }
        slot_ = Slot::None;
        push(true, role);
        return true;
    }
    case '[':
        slot_ = Slot::None;
        push(false, Role::None);
        return true;
    case '"':
        str_ = Str::Value;
        if (slot == Slot::Stamp) {
            str_ = Str::Stamp;
            stamp_text_ = {};
        } else if (slot == Slot::Model) {
            str_ = Str::Model;
            matcher_ = {};
        }
        st_ = St::String;
        return true;
    case 't':
    case 'f':
    case 'n':
        literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        literal_at_ = 1;
        st_ = St::Literal;
        return true;
    default:
        break;
    }
    if (c != '-' && !digit(c)) return false;
    num_minus_ = c == '-';
    num_plain_ = true;
    num_big_ = false;
    num_exp_minus_ = false;
    num_int_zero_ = c == '0';
    num_sig_seen_ = false;
    num_cut_nonzero_ = false;
    num_value_ = 0;
    num_int_digits_ = 0;
    num_frac_zeros_ = 0;
    num_exp_ = 0;
    num_sig_len_ = 0;
    if (c == '-') {
        st_ = St::NumMinus;
    } else {
        st_ = c == '0' ? St::NumZero : St::NumInt;
        if (c != '0') {
            num_value_ = c - '0';
            num_int_digits_ = 1;
            num_sig_seen_ = true;
            num_sig_[num_sig_len_++] = static_cast<char>(c);
        }
    }
    return true;
}

// A number is valid when its value as a double is finite (as the common JSON readers require).
bool LineScanner::number_finite() const {
    if (!num_sig_seen_) return true;  // zero
    if (num_exp_ == 0 && num_int_digits_ <= 308) return true;
    const std::int64_t lead = num_int_digits_ > 0 ? num_int_digits_ - 1 : -(num_frac_zeros_ + 1);
    const std::int64_t e = lead + (num_exp_minus_ ? -num_exp_ : num_exp_);
    if (e != 308) return e < 308;
    // Between 1e308 and 1e309: let a correctly rounding reader decide. Digits past the kept ones
    // only matter through whether any of them is not 0.
    std::string text = "0.";
    text.append(num_sig_.data(), num_sig_len_);
    if (num_cut_nonzero_) text += '1';
    text += "e309";
    double v;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec != std::errc::result_out_of_range;
}

void LineScanner::number_done() {
    if (!number_finite()) {
        st_ = St::Bad;
        return;
    }
    if (slot_ == Slot::Count)
        sides_[usage_side_].counts[count_index_] = num_plain_ && !num_minus_ && !num_big_ ? num_value_ : 0;
    slot_ = Slot::None;
    st_ = St::AfterValue;
}

void LineScanner::feed(std::string_view bytes, std::vector<LineUsage>& counted) {
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // saturates digit counts and exponents
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (st_ == St::Bad) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (!nl) return;
            p = static_cast<const char*>(nl) + 1;
            reset_line();
            continue;
        }
        if (st_ == St::String) {
            p = string_body(p, end);
            continue;
        }
        const auto c = static_cast<unsigned char>(*p++);
        if (c == '\n') {
            end_line(counted);
            continue;
        }
        switch (st_) {
        case St::LineStart:
        case St::Trailer:
            if (pend_len_ || c >= 0x80) {
                --p;
                if (!unicode_space(p, end)) st_ = St::Bad;
            } else if (c == '{' && st_ == St::LineStart) {
                push(true, Role::Top);
            } else if (!((c >= 0x09 && c <= 0x0D) || c == ' ')) {
                st_ = St::Bad;
            }
            break;
        case St::ObjFirst:
        case St::ObjKey:
            if (c == '"') {
                const Role role = depth_ < roles_.size() ? roles_[depth_] : Role::None;
                str_ = role == Role::None ? Str::OtherKey : Str::Key;
                key_len_ = 0;
                st_ = St::String;
            } else if (c == '}' && st_ == St::ObjFirst) {
                pop();
            } else if (!json_space(c)) {
                st_ = St::Bad;
            }
            break;
        case St::Colon:
            if (c == ':') st_ = St::Value;
            else if (!json_space(c)) st_ = St::Bad;
            break;
        case St::ArrFirst:
            if (c == ']') {
                pop();
                break;
            }
            [[fallthrough]];
        case St::Value:
            if (!json_space(c) && !begin_value(c)) st_ = St::Bad;
            break;
        case St::AfterValue:
            if (c == ',') st_ = top_is_object() ? St::ObjKey : St::Value;
            else if (c == '}' && top_is_object()) pop();
            else if (c == ']' && !top_is_object()) pop();
            else if (!json_space(c)) st_ = St::Bad;
            break;
        case St::Escape:
            st_ = St::String;
            switch (c) {
            case '"': case '\\': case '/': emit_code_point(c); break;
            case 'b': emit_code_point('\b'); break;
            case 'f': emit_code_point('\f'); break;
            case 'n': emit_code_point('\n'); break;
            case 'r': emit_code_point('\r'); break;
            case 't': emit_code_point('\t'); break;
            case 'u': st_ = St::Hex; hex_left_ = 4; hex_ = 0; break;
            default: st_ = St::Bad; break;
            }
            break;
        case St::Hex: {
            const int h = hex_value(c);
            if (h < 0) {
                st_ = St::Bad;
                break;
            }
            hex_ = (hex_ << 4) | static_cast<char32_t>(h);
            if (--hex_left_) break;
            const bool low = hex_ >= 0xDC00 && hex_ <= 0xDFFF;
            if (high_) {
                if (!low) {
                    st_ = St::Bad;
                    break;
                }
                emit_code_point(0x10000 + ((high_ - 0xD800) << 10) + (hex_ - 0xDC00));
                high_ = 0;
                st_ = St::String;
            } else if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
                high_ = hex_;
                st_ = St::HighBackslash;
            } else if (low) {
                st_ = St::Bad;
            } else {
                emit_code_point(hex_);
                st_ = St::String;
            }
            break;
        }
        case St::HighBackslash:
            st_ = c == '\\' ? St::HighU : St::Bad;
            break;
        case St::HighU:
            if (c == 'u') {
                st_ = St::Hex;
                hex_left_ = 4;
                hex_ = 0;
            } else {
                st_ = St::Bad;
            }
            break;
        case St::NumMinus:
            if (c == '0') {
                num_int_zero_ = true;
                st_ = St::NumZero;
            } else if (digit(c)) {
                num_value_ = c - '0';
                num_int_digits_ = 1;
                num_sig_seen_ = true;
                num_sig_[num_sig_len_++] = static_cast<char>(c);
                st_ = St::NumInt;
            } else {
                st_ = St::Bad;
            }
            break;
        case St::NumInt:
        case St::NumFrac:
            if (digit(c)) {
                const bool frac = st_ == St::NumFrac;
                if (!frac) {
                    const std::uint64_t d = c - '0';
                    if (num_value_ > (UINT64_MAX - d) / 10) num_big_ = true;
                    num_value_ = num_value_ * 10 + d;
                    if (num_int_digits_ < kCap) ++num_int_digits_;
                }
                if (!num_sig_seen_ && c == '0') {
                    if (num_frac_zeros_ < kCap) ++num_frac_zeros_;
                } else {
                    num_sig_seen_ = true;
                    if (num_sig_len_ < num_sig_.size()) num_sig_[num_sig_len_++] = static_cast<char>(c);
                    else if (c != '0') num_cut_nonzero_ = true;
                }
                break;
            }
            [[fallthrough]];
        case St::NumZero:
            if (c == '.' && st_ != St::NumFrac) {
                num_plain_ = false;
                st_ = St::NumDot;
            } else if (c == 'e' || c == 'E') {
                num_plain_ = false;
                st_ = St::NumE;
            } else if (digit(c)) {
                st_ = St::Bad;  // a leading zero
            } else {
                number_done();
                if (st_ != St::Bad) --p;  // the byte after the number is read again
            }
            break;
        case St::NumDot:
            if (digit(c)) {
                st_ = St::NumFrac;
                --p;
            } else {
                st_ = St::Bad;
            }
            break;
        case St::NumE:
            if (c == '+' || c == '-') {
                num_exp_minus_ = c == '-';
                st_ = St::NumESign;
                break;
            }
            [[fallthrough]];
        case St::NumESign:
            if (digit(c)) {
                st_ = St::NumExp;
                --p;
            } else {
                st_ = St::Bad;
            }
            break;
        case St::NumExp:
            if (digit(c)) {
                num_exp_ = std::min<std::int64_t>(num_exp_ * 10 + (c - '0'), kCap);
            } else {
                number_done();
                if (st_ != St::Bad) --p;
            }
            break;
        case St::Literal:
            if (c != static_cast<unsigned char>(literal_[literal_at_])) {
                st_ = St::Bad;
            } else if (literal_[++literal_at_] == '\0') {
                slot_ = Slot::None;
                st_ = St::AfterValue;
            }
            break;
        case St::String:
        case St::Bad:
            break;  // handled above
        }
    }
}

std::optional<LineUsage> scan_line(std::string_view line, Instant cutoff) {
    if (line.find('\n') != std::string_view::npos || !config::is_valid_utf8(line)) return std::nullopt;
    LineScanner scanner(cutoff);
    std::vector<LineUsage> counted;
    scanner.feed(line, counted);
    scanner.finish(counted);
    if (counted.empty()) return std::nullopt;
    return counted.front();
}

}  // namespace morvalen::usage
