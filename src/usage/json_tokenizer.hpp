// A streaming JSON tokenizer for JSON Lines whose every line is one object: the bytes may
// arrive in pieces cut anywhere. It checks each line as JSON and tells a handler what the
// line holds, as it streams past; it keeps nothing of the line but one bit per level of
// nesting, so memory stays constant whatever the line's length.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace morvalen::usage {

enum class JsonLiteral : std::uint8_t { True, False, Null };

// The first '"', '\' or control character in [p, end), else end. Long texts are crossed
// here, 32 bytes a step.
const char* find_special(const char* p, const char* end);

// What the tokenizer tells its handler (all called on the thread that feeds it):
//   bool key_begin(std::size_t depth)  a key begins in the object at depth (1: the line's
//                                      own); true asks for its text
//   bool string_begin()                a string value begins; true asks for its text
//   void text(const char* p, std::size_t n)  a piece of an asked-for text, escapes decoded
//   void key_end(), void string_end()
//   void open(bool object, std::size_t depth)  an object or array begins, now at depth
//   void close()                       the innermost object or array ends
//   void number(std::optional<std::uint64_t> whole)  a number; its value when it is a
//                                      non-negative integer without fraction or exponent
//                                      below 2^64
//   void literal(JsonLiteral)
//   void line_end(bool object)         the line is over; object: it held one JSON object,
//                                      with only white space (Unicode's too) around it
// After a fault the rest of the line is passed over: only line_end(false) follows.
class JsonTokenizer {
public:
    JsonTokenizer() { kinds_.resize(1); }

    template <class Handler>
    void feed(std::string_view bytes, Handler& h);
    // End of the input: the last line needs no "\n".
    template <class Handler>
    void finish(Handler& h) {
        end_line(h);
    }

private:
    enum class St : std::uint8_t {
        LineStart,  // white space before the object
        ObjFirst,   // after "{": a key or "}"
        ObjKey,     // after ",": a key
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
        Bad,      // a fault: skip to the line's end
    };

    static bool json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
    static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

    template <class Handler>
    void end_line(Handler& h) {
        const bool object = st_ == St::Trailer;
        reset_line();
        h.line_end(object);
    }
    void reset_line();
    void push(bool object) {
        if (depth_ / 64 >= kinds_.size()) kinds_.push_back(0);
        const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
        if (object) kinds_[depth_ / 64] |= bit;
        else kinds_[depth_ / 64] &= ~bit;
        ++depth_;
        st_ = object ? St::ObjFirst : St::ArrFirst;
    }
    void pop() {
        --depth_;
        st_ = depth_ == 0 ? St::Trailer : St::AfterValue;
    }
    bool top_is_object() const { return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }
    bool unicode_space(const char*& p, const char* end);
    template <class Handler>
    const char* string_body(const char* p, const char* end, Handler& h);
    template <class Handler>
    void string_done(Handler& h);
    static constexpr char32_t kNoCodePoint = 0xFFFFFFFF;
    // A byte of an escape read byte by byte: the code point it completes, if any.
    char32_t escape_byte(unsigned char c);
    template <class Handler>
    void code_point(char32_t c, Handler& h);
    template <class Handler>
    bool begin_value(unsigned char c, Handler& h);
    void begin_number(unsigned char c);
    template <class Handler>
    void number_done(Handler& h);
    // A number is valid when its value as a double is finite (as the common JSON readers require).
    bool number_finite() const {
        if (!num_sig_seen_) return true;  // zero
        if (num_exp_ == 0 && num_int_digits_ <= 308) return true;
        return number_finite_near_limit();
    }
    bool number_finite_near_limit() const;

    St st_ = St::LineStart;
    // Nesting: one bit per open container (1 = object).
    std::vector<std::uint64_t> kinds_;
    std::size_t depth_ = 0;

    // The string being read.
    bool key_ = false;   // a key, else a value
    bool keep_ = false;  // its text goes to the handler
    std::uint8_t hex_left_ = 0;
    char32_t hex_ = 0;
    char32_t high_ = 0;  // a high surrogate waiting for its low half

    // The number being read.
    bool num_minus_ = false, num_plain_ = true, num_big_ = false, num_exp_minus_ = false;
    bool num_sig_seen_ = false, num_cut_nonzero_ = false;
    std::uint64_t num_value_ = 0;
    std::int64_t num_int_digits_ = 0, num_frac_zeros_ = 0, num_exp_ = 0;
    std::uint16_t num_sig_len_ = 0;
    std::array<char, 800> num_sig_{};  // leading significant digits, for values near the double limit

    // Multi-byte white space around the object, or a literal, split across pieces.
    std::array<char, 4> pend_{};
    std::uint8_t pend_len_ = 0;
    const char* literal_ = nullptr;
    std::uint8_t literal_at_ = 0;
};

namespace detail {

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes c as UTF-8 to out (4 bytes of room); its length.
std::size_t encode_utf8(char32_t c, char* out);

}  // namespace detail

inline void JsonTokenizer::begin_number(unsigned char c) {
    num_minus_ = c == '-';
    num_plain_ = true;
    num_big_ = false;
    num_exp_minus_ = false;
    num_sig_seen_ = false;
    num_cut_nonzero_ = false;
    num_value_ = 0;
    num_int_digits_ = 0;
    num_frac_zeros_ = 0;
    num_exp_ = 0;
    num_sig_len_ = 0;
    if (c == '-') {
        st_ = St::NumMinus;
    } else if (c == '0') {
        st_ = St::NumZero;
    } else {
        st_ = St::NumInt;
        num_value_ = c - '0';
        num_int_digits_ = 1;
        num_sig_seen_ = true;
        num_sig_[num_sig_len_++] = static_cast<char>(c);
    }
}

template <class Handler>
void JsonTokenizer::code_point(char32_t c, Handler& h) {
    if (!keep_) return;
    char buf[4];
    h.text(buf, detail::encode_utf8(c, buf));
}

template <class Handler>
void JsonTokenizer::string_done(Handler& h) {
    if (key_) {
        h.key_end();
        st_ = St::Colon;
    } else {
        h.string_end();
        st_ = St::AfterValue;
    }
}

// Reads string bytes up to the next special character and handles it. In a string whose text
// is not kept, escapes that lie whole within the piece are checked and crossed here too: long
// texts hold many of them.
template <class Handler>
const char* JsonTokenizer::string_body(const char* p, const char* end, Handler& h) {
    for (;;) {
        const char* q = find_special(p, end);
        if (keep_ && q != p) h.text(p, static_cast<std::size_t>(q - p));
        if (q == end) return end;
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
            string_done(h);
            return q + 1;
        }
        if (c != '\\') {
            st_ = St::Bad;                 // a raw control character
            return c == '\n' ? q : q + 1;  // a line feed also ends the line
        }
        if (!keep_ && end - q >= 2) {
            switch (q[1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': p = q + 2; continue;
                default: break;
            }
            if (q[1] == 'u' && end - q >= 6) {
                const auto hex4 = [](const char* x) {
                    int v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = detail::hex_value(static_cast<unsigned char>(x[i]));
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

template <class Handler>
bool JsonTokenizer::begin_value(unsigned char c, Handler& h) {
    switch (c) {
        case '{':
        case '[':
            push(c == '{');
            h.open(c == '{', depth_);
            return true;
        case '"':
            key_ = false;
            keep_ = h.string_begin();
            st_ = St::String;
            return true;
        case 't':
        case 'f':
        case 'n':
            literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
            literal_at_ = 1;
            st_ = St::Literal;
            return true;
        default: break;
    }
    if (c != '-' && !digit(c)) return false;
    begin_number(c);
    return true;
}

template <class Handler>
void JsonTokenizer::number_done(Handler& h) {
    if (!number_finite()) {
        st_ = St::Bad;
        return;
    }
    h.number(num_plain_ && !num_minus_ && !num_big_ ? std::optional<std::uint64_t>(num_value_) : std::nullopt);
    st_ = St::AfterValue;
}

template <class Handler>
void JsonTokenizer::feed(std::string_view bytes, Handler& h) {
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // saturates digit counts and exponents
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (st_ == St::Bad) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (!nl) return;
            p = static_cast<const char*>(nl) + 1;
            end_line(h);
            continue;
        }
        if (st_ == St::String) {
            p = string_body(p, end, h);
            continue;
        }
        const auto c = static_cast<unsigned char>(*p++);
        if (c == '\n') {
            end_line(h);
            continue;
        }
        switch (st_) {
            case St::LineStart:
            case St::Trailer:
                if (pend_len_ || c >= 0x80) {
                    --p;
                    if (!unicode_space(p, end)) st_ = St::Bad;
                } else if (c == '{' && st_ == St::LineStart) {
                    push(true);
                    h.open(true, depth_);
                } else if (!((c >= 0x09 && c <= 0x0D) || c == ' ')) {
                    st_ = St::Bad;
                }
                break;
            case St::ObjFirst:
            case St::ObjKey:
                if (c == '"') {
                    key_ = true;
                    keep_ = h.key_begin(depth_);
                    st_ = St::String;
                } else if (c == '}' && st_ == St::ObjFirst) {
                    pop();
                    h.close();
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
                    h.close();
                    break;
                }
                [[fallthrough]];
            case St::Value:
                if (!json_space(c) && !begin_value(c, h)) st_ = St::Bad;
                break;
            case St::AfterValue:
                if (c == ',') {
                    st_ = top_is_object() ? St::ObjKey : St::Value;
                } else if ((c == '}' && top_is_object()) || (c == ']' && !top_is_object())) {
                    pop();
                    h.close();
                } else if (!json_space(c)) {
                    st_ = St::Bad;
                }
                break;
            case St::Escape:
            case St::Hex:
            case St::HighBackslash:
            case St::HighU:
                if (const char32_t cp = escape_byte(c); cp != kNoCodePoint) code_point(cp, h);
                break;
            case St::NumMinus:
                if (c == '0') {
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
                    if (st_ == St::NumInt) {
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
                    number_done(h);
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
                    number_done(h);
                    if (st_ != St::Bad) --p;
                }
                break;
            case St::Literal:
                if (c != static_cast<unsigned char>(literal_[literal_at_])) {
                    st_ = St::Bad;
                } else if (literal_[++literal_at_] == '\0') {
                    h.literal(literal_[0] == 't'   ? JsonLiteral::True
                              : literal_[0] == 'f' ? JsonLiteral::False
                                                   : JsonLiteral::Null);
                    st_ = St::AfterValue;
                }
                break;
            case St::String:
            case St::Bad: break;  // handled above
        }
    }
}

}  // namespace morvalen::usage
