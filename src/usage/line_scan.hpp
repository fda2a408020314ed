// The usage log line reader: finds the counted lines of a log file as its bytes stream in.
// The JSON tokenizer reads each line; the usage rules here pick out what decides whether it
// counts; the price tables (usage/prices.hpp) say what it cost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "usage/json_tokenizer.hpp"
#include "usage/prices.hpp"
#include "usage/rfc3339.hpp"

namespace morvalen::usage {

// The family of a model text: its full lower-case form (root locale) holds "opus", else
// "haiku", else it is sonnet.
Family model_family(std::string_view model);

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

// The usage rules, told by the tokenizer what a line holds (JsonTokenizer's handler).
// Only the keys that decide the result are looked at. Duplicate keys: the last one holds.
class UsageRules {
public:
    explicit UsageRules(Instant cutoff) : cutoff_(cutoff) {}
    // Where the lines that count go, for the feed in progress.
    void output(std::vector<LineUsage>& counted) { counted_ = &counted; }

    bool key_begin(std::size_t depth);
    bool string_begin();
    void text(const char* p, std::size_t n);
    void key_end();
    void string_end();
    void open(bool object, std::size_t depth);
    void close() {}
    void number(std::optional<std::uint64_t> whole);
    void literal(JsonLiteral) { slot_ = Slot::None; }
    void line_end(bool object);

private:
    enum class Role : std::uint8_t { None, Top, Message, Usage };
    enum class Slot : std::uint8_t { None, Stamp, Message, Usage, Model, Count };  // what the next value means
    enum class Text : std::uint8_t { None, Key, Stamp, Model };                    // where kept text goes

    // What one object that may be the message object holds.
    struct Side {
        bool has_usage = false;
        bool usage_object = false;
        std::array<std::uint64_t, 4> counts{};  // input, output, cache write, cache read
        bool model_string = false;
        Family family = Family::Sonnet;
    };

    Instant cutoff_;
    std::vector<LineUsage>* counted_ = nullptr;

    std::array<Role, 4> roles_{};  // of the first levels of nesting
    std::size_t depth_ = 0;        // of the key being read
    Slot slot_ = Slot::None;
    Text text_ = Text::None;
    std::uint8_t usage_side_ = 0;  // which Side the open usage object fills (0 top, 1 message)
    std::uint8_t count_index_ = 0;
    std::array<char, 32> key_{};
    std::uint8_t key_len_ = 0;  // 33: longer than any key looked for

    // What the line holds so far.
    enum class Stamp : std::uint8_t { Absent, Other, InWindow } stamp_ = Stamp::Absent;
    enum class Message : std::uint8_t { Absent, Object, Other } message_ = Message::Absent;
    std::array<Side, 2> sides_{};  // the line's object, the message object
    StampText stamp_text_;
    FamilyMatcher matcher_;
};

}  // namespace detail

// Reads the lines of one file. The bytes may arrive in pieces cut anywhere; together they must
// be valid UTF-8 (the caller checks). A line counts when it is one JSON object (after trimming
// Unicode white space) with a "timestamp" at or after the cutoff and a usage object whose counts
// are not all 0. The rest of the line is checked as JSON without being kept, so memory stays
// constant whatever the line's length (but for one bit per level of nesting).
class LineScanner {
public:
    explicit LineScanner(Instant cutoff) : rules_(cutoff) {}

    // Appends each line completed within bytes that counts.
    void feed(std::string_view bytes, std::vector<LineUsage>& counted);
    // End of the file: the last line needs no "\n".
    void finish(std::vector<LineUsage>& counted);

private:
    detail::UsageRules rules_;
    JsonTokenizer tokens_;
};

// One line (no "\n"), as it would count inside a file; none when it does not count or is not
// valid UTF-8.
std::optional<LineUsage> scan_line(std::string_view line, Instant cutoff);

}  // namespace morvalen::usage
