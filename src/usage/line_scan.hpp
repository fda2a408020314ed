// The usage log line reader: finds the counted lines of a log file as its bytes stream in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "usage/rfc3339.hpp"

namespace morvalen::usage {

enum class Family : std::uint8_t { Sonnet, Opus, Haiku };

// One counted line.
struct LineUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t cache_read = 0;
    Family family = Family::Sonnet;
    bool operator==(const LineUsage&) const = default;
};

// The family of a model text: its full lower-case form (root locale) holds "opus", else
// "haiku", else it is sonnet.
Family model_family(std::string_view model);

// The line's cost in US dollars: each count times its price per token, added in the order
// input, output, cache write, cache read.
double line_cost(const LineUsage& u);

namespace detail {

// Lower-cases a model text as it streams in and looks for "opus" and "haiku".
struct FamilyMatcher {
    std::uint8_t opus = 0, haiku = 0;  // letters matched so far; 4 and 5 once found
    std::uint8_t need = 0;             // continuation bytes still due
    char32_t cp = 0;
    void byte(unsigned char b);
    void code_point(char32_t c);
    void letter(char32_t c);
    Family family() const;
};

// Keeps a timestamp text short: fraction digits past the 40th byte and before the last 8
// cannot change what it reads as.
struct StampText {
    std::array<char, 40> head{};
    std::uint8_t head_len = 0;
    std::array<char, 16> tail{};
    std::uint8_t tail_len = 0;
    bool middle_bad = false;
    void byte(char c);
    std::optional<Instant> read() const;
};

}  // namespace detail

// Reads the lines of one file. The bytes may arrive in pieces cut anywhere; together they must
// be valid UTF-8 (the caller checks). A line counts when it is one JSON object (after trimming
// Unicode white space) with a "timestamp" at or after the cutoff and a usage object whose counts
// are not all 0. Duplicate keys: the last one holds. Only the keys that decide the result are
// looked at; the rest of the line is checked as JSON without being kept, so memory stays
// constant whatever the line's length (but for one bit per level of nesting).
class LineScanner {
public:
    explicit LineScanner(Instant cutoff);

    // Appends each line completed within bytes that counts.
    void feed(std::string_view bytes, std::vector<LineUsage>& counted);
    // End of the file: the last line needs no "\n".
    void finish(std::vector<LineUsage>& counted);

private:
    enum class St : std::uint8_t;
    enum class Str : std::uint8_t;
    enum class Slot : std::uint8_t;
    enum class Role : std::uint8_t { None, Top, Message, Usage };

    // What one object that may be the message object holds.
    struct Side {
        bool has_usage = false;
        bool usage_object = false;
        std::array<std::uint64_t, 4> counts{};  // input, output, cache write, cache read
        bool model_string = false;
        Family family = Family::Sonnet;
    };

    void end_line(std::vector<LineUsage>& counted);
    void reset_line();
    const char* string_body(const char* p, const char* end);
    void string_text(const char* p, std::size_t n);
    void string_byte(unsigned char b) { string_text(reinterpret_cast<const char*>(&b), 1); }
    void emit_code_point(char32_t c);
    void string_done();
    void key_done();
    bool begin_value(unsigned char c);
    void number_done();
    bool number_finite() const;
    void push(bool object, Role role);
    void pop();
    bool top_is_object() const;
    bool unicode_space(const char*& p, const char* end);

    Instant cutoff_;
    St st_;
    // Nesting: one bit per open container (1 = object), roles of the first levels.
    std::vector<std::uint64_t> kinds_;
    std::size_t depth_ = 0;
    std::array<Role, 4> roles_{};
    std::uint8_t usage_side_ = 0;  // which Side the open usage object fills (0 top, 1 message)

    // The string being read.
    Str str_{};
    std::uint8_t hex_left_ = 0;
    char32_t hex_ = 0;
    char32_t high_ = 0;  // a high surrogate waiting for its low half
    std::array<char, 32> key_{};
    std::uint8_t key_len_ = 0;  // 33: longer than any key looked for
    Slot slot_{};               // what the next value means

    // The number being read.
    bool num_minus_ = false, num_plain_ = true, num_big_ = false, num_exp_minus_ = false;
    bool num_int_zero_ = false, num_sig_seen_ = false, num_cut_nonzero_ = false;
    std::uint64_t num_value_ = 0;
    std::int64_t num_int_digits_ = 0, num_frac_zeros_ = 0, num_exp_ = 0;
    std::uint16_t num_sig_len_ = 0;
    std::array<char, 800> num_sig_{};  // leading significant digits, for values near the double limit
    std::uint8_t count_index_ = 0;

    // Multi-byte white space around the object, or a literal, split across pieces.
    std::array<char, 4> pend_{};
    std::uint8_t pend_len_ = 0;
    const char* literal_ = nullptr;
    std::uint8_t literal_at_ = 0;

    // What the line holds so far.
    enum class Stamp : std::uint8_t { Absent, Other, InWindow } stamp_ = Stamp::Absent;
    enum class Message : std::uint8_t { Absent, Object, Other } message_ = Message::Absent;
    std::array<Side, 2> sides_{};  // the line's object, the message object
    detail::StampText stamp_text_;
    detail::FamilyMatcher matcher_;
};

// One line (no "\n"), as it would count inside a file; none when it does not count or is not
// valid UTF-8.
std::optional<LineUsage> scan_line(std::string_view line, Instant cutoff);

}  // namespace morvalen::usage
