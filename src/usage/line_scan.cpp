/*
 * Picks token counts, model family and timestamp out of a log line as its bytes stream in, without
 * building a document. The tokenizer reports each key, which sets a slot saying what the next
 * value means; the value's callback then fills the state and clears the slot. Strings that matter
 * pass byte by byte through the family matcher or the timestamp shortener. The end of the line
 * judges what was gathered, appends at most one record to the caller's vector and resets the state
 * for the next line.
 */
#include "usage/line_scan.hpp"

#include <cstring>
#include <string>

#include "config/text.hpp"

namespace morvalen::usage {

namespace {

constexpr std::string_view kCountKeys[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                           "cache_read_input_tokens"};

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Meant for the lead byte of a multi-byte character only: byte() handles ASCII before it gets
// here.
std::size_t utf8_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

}  // namespace

namespace detail {

// A mismatching letter may itself begin the word: in "opopus" the second "o" sets the count back
// to 1, not 0, and the match still completes. A count that has reached the full word stays there.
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
        // The dot has to be fed as well: it breaks the run, so "haiku" written with U+0130 is not
        // a match.
        letter(0x307);
    } else if (c == 0x212A) {
        letter('k');
    } else {
        letter(c);
    }
}

// Assumes valid UTF-8. E2 84 AA sets need to 2 and cp to 0x02, then cp grows to 0x84 and 0x212A,
// which is passed on when need reaches 0.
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
    // The last 8 bytes stay because they may hold the zone. A text of 60 bytes ends as 40 in head
    // and 12 in tail, so read() parses 52.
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

// Keys are kept only in the line's object, the message object and the usage object.
bool UsageRules::key_begin(std::size_t depth) {
    depth_ = depth;
    key_len_ = 0;
    const bool keep = depth < roles_.size() && roles_[depth] != Role::None;
    // One past the capacity marks the key as unusable, so key_end() leaves the slot empty for its
    // value.
    if (!keep) key_len_ = key_.size() + 1;
    text_ = keep ? Text::Key : Text::None;
    return keep;
}

// Starting from a fresh matcher or stamp text keeps an earlier duplicate's letters out of this
// value. The result says whether the string's text is kept.
bool UsageRules::string_begin() {
    if (slot_ == Slot::Stamp) {
        stamp_text_ = {};
        text_ = Text::Stamp;
    } else if (slot_ == Slot::Model) {
        matcher_ = {};
        text_ = Text::Model;
    } else {
        text_ = Text::None;
    }
    return text_ != Text::None;
}

void UsageRules::text(const char* p, std::size_t n) {
    switch (text_) {
        case Text::Key:
            if (key_len_ + n <= key_.size()) {
                std::memcpy(key_.data() + key_len_, p, n);
                key_len_ = static_cast<std::uint8_t>(key_len_ + n);
            } else {
                // The mark sticks, as 33 + n never fits; a later piece of a long key cannot make
                // it look short again.
                key_len_ = key_.size() + 1;
            }
            break;
        case Text::Stamp:
            for (std::size_t i = 0; i < n; ++i) stamp_text_.byte(p[i]);
            break;
        case Text::Model:
            for (std::size_t i = 0; i < n; ++i) matcher_.byte(static_cast<unsigned char>(p[i]));
            break;
        case Text::None: break;
    }
}

void UsageRules::key_end() {
    slot_ = Slot::None;
    if (key_len_ > key_.size()) return;
    const std::string_view key(key_.data(), key_len_);
    const Role role = roles_[depth_];
    if (role == Role::Usage) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            if (key == kCountKeys[i]) {
                // Zeroed at the key, not at the value, so a duplicate whose value is a string,
                // null or object still replaces the earlier count.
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
        // A second "usage" in the same object starts over; counts from the first must not mix with
        // it.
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
        // Stays Other unless an object opens, and Other keeps the line from counting even when its
        // top level has usage. Clearing side 1 forgets an earlier duplicate message.
        message_ = Message::Other;
        sides_[1] = {};
        slot_ = Slot::Message;
    }
}

void UsageRules::string_end() {
    if (text_ == Text::Stamp) {
        if (const auto at = stamp_text_.read(); at && *at >= cutoff_) stamp_ = Stamp::InWindow;
    } else if (text_ == Text::Model) {
        sides_[usage_side_].model_string = true;
        sides_[usage_side_].family = matcher_.family();
    }
    slot_ = Slot::None;
}

// For {"message":{"usage":{"input_tokens":5}}} the roles at depths 1, 2 and 3 become Top, Message
// and Usage. Unrelated objects get None, so their keys are ignored. The outer level's role
// survives a nested object, which is why close() has nothing to do.
void UsageRules::open(bool object, std::size_t depth) {
    Role role = Role::None;
    if (depth == 1) {
        role = Role::Top;
    } else if (object && slot_ == Slot::Message) {
        message_ = Message::Object;
        role = Role::Message;
    } else if (object && slot_ == Slot::Usage) {
        sides_[usage_side_].usage_object = true;
        role = Role::Usage;
    }
    slot_ = Slot::None;
    if (depth < roles_.size()) roles_[depth] = role;
}

// A count reported without a whole value is taken as 0.
void UsageRules::number(std::optional<std::uint64_t> whole) {
    if (slot_ == Slot::Count) sides_[usage_side_].counts[count_index_] = whole.value_or(0);
    slot_ = Slot::None;
}

void UsageRules::line_end(bool object) {
    if (object && stamp_ == Stamp::InWindow && message_ != Message::Other) {
        // A message object is used alone, with no fallback to the top level; the line's own object
        // serves only when there is no "message" key.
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
            if (u.input + u.output + u.cache_write + u.cache_read != 0) counted_->push_back(u);
        }
    }
    // Reset even when the line did not count, or its timestamp and counts would leak into the next
    // one.
    slot_ = Slot::None;
    stamp_ = Stamp::Absent;
    message_ = Message::Absent;
    sides_ = {};
}

}  // namespace detail

Family model_family(std::string_view model) {
    detail::FamilyMatcher m;
    for (const char c : model) m.byte(static_cast<unsigned char>(c));
    return m.family();
}

void LineScanner::feed(std::string_view bytes, std::vector<LineUsage>& counted) {
    // Set on each call because the rules keep only a pointer to the caller's vector. A line cut
    // between two calls carries on from the state in rules_ and tokens_.
    rules_.output(counted);
    tokens_.feed(bytes, rules_);
}

void LineScanner::finish(std::vector<LineUsage>& counted) {
    rules_.output(counted);
    tokens_.finish(rules_);
}

std::optional<LineUsage> scan_line(std::string_view line, Instant cutoff) {
    if (line.find('\n') != std::string_view::npos || !config::is_valid_utf8(line)) return std::nullopt;
    LineScanner scanner(cutoff);
    std::vector<LineUsage> counted;
    scanner.feed(line, counted);
    // Without a "\n" the line is completed only here.
    scanner.finish(counted);
    if (counted.empty()) return std::nullopt;
    return counted.front();
}

}  // namespace morvalen::usage
