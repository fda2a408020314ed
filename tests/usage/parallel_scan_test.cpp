// The streaming, parallel scan against the plain sequential one, over every rule's edge cases
// and generated lines.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <random>

#include "config/text.hpp"
#include "support/sshd.hpp"
#include "usage/reference_scan.hpp"

using namespace morvalen::usage;
namespace fs = std::filesystem;

namespace {

// The window's lower edge. The edge lines hold a stamp exactly on it and one a nanosecond before
// it, to pin down on which side equality falls.
const Instant kCutoff = *parse_rfc3339("2026-12-15T10:00:00Z");
// A bare member without braces, 14 hours after kCutoff, so a line built on it passes the time test
// and the rest of the line decides.
constexpr std::string_view kIn = R"("timestamp":"2026-12-16T00:00:00Z")";
// The four counts all differ, so a scanner that mixes up two fields gives a visibly different
// result.
constexpr std::string_view kCounts =
    R"({"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":2000,"cache_read_input_tokens":10000})";

using morvalen::testing::TempDir;

// Creates the parent folders first, and writes in binary so that CRLF and broken UTF-8 reach the
// scanner byte for byte.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives the timestamp and message members without the outer braces, so a caller can append further
// members before obj() closes the line. The model is inserted as raw JSON: a string must bring its
// own quotes, while null or 7 stands as it is.
std::string msg(std::string_view model, std::string_view usage = kCounts) {
    return std::string(kIn) + R"(,"message":{"model":)" + std::string(model) + R"(,"usage":)" + std::string(usage) +
           "}";
}

std::string obj(std::string_view body) { return "{" + std::string(body) + "}"; }

// A text long enough to cross read boundaries, with escapes and multi-byte characters.
std::string long_text(std::size_t n, std::mt19937& rng) {
    // The pieces are already escaped for use inside a JSON string: "\\n" is a backslash and an n.
    // The last one looks like a usage object but is only text, so a scanner that searches for the
    // word without tracking strings would trip over it. Whole pieces are added, so no character or
    // escape is cut and the length may pass n a little.
    static const char* const kPieces[] = {
        "plain words ", "\\n", "\\\"",           "\\\\",  "\\t", "\\u001b[0m",         "é",
        "日本",         "😀",   "\\ud83d\\ude00", "usage", "\\/", " {\\\"usage\\\":1} "};
    std::string s;
    while (s.size() < n) s += kPieces[rng() % std::size(kPieces)];
    return s;
}

// Returns the same lines at each call, as the seed is fixed. Many are invalid on purpose. No
// expected value stands beside them: the tests ask the reference reader what each one means.
std::vector<std::string> edge_lines() {
    std::mt19937 rng(7);
    const std::string big = long_text(300'000, rng);
    std::string deep = "[";
    // Each turn opens an array and an object, so 3000 turns inside the outer array nest 6001
    // levels deep. A reader that recurses once per level is put under strain here.
    for (int i = 0; i < 3000; ++i) deep += "[{\"a\":";
    deep += "1";
    for (int i = 0; i < 3000; ++i) deep += "}]";
    deep += "]";
    return {
        // Window and timestamps.
        obj(msg(R"("claude-sonnet-4")")),
        obj(R"("timestamp":"2026-12-15T10:00:00Z","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-15T09:59:59.999999999Z","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2099-01-01T00:00:00Z","usage":{"output_tokens":1},"model":"opus-x")"),
        obj(R"("timestamp":"2026-12-16T00:00:00","usage":{"input_tokens":1})"),
        obj(R"("timestamp":1797000000,"usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-16 05:00:00+05:00","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"\u0032026-12-16T00:00:00z","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-16T00:00:00.123456789123456789123456789123456789123456789123456789-01:30","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-16T00:00:00.1234567891234567891234567891234567x91234567891234567891234567Z","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-16T00:00:00.12345678912345678912345678912345678912345678912345678912345678)"),
        // Which object is the message object.
        obj(R"("timestamp":"2026-12-16T00:00:00Z","model":"claude-opus-4","usage":{"input_tokens":7})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","message":"text","usage":{"input_tokens":5})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","message":null,"usage":{"input_tokens":5})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","message":{"model":"opus"},"usage":{"input_tokens":5})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","usage":[1,2])"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","usage":{"input_tokens":0,"output_tokens":0})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","usage":{"nested":{"input_tokens":9},"output_tokens":3})"),
        // Counts.
        obj(msg(
            "null",
            R"({"input_tokens":12.0,"output_tokens":1e3,"cache_read_input_tokens":-5,"cache_creation_input_tokens":"12"})")),
        obj(msg("null", R"({"input_tokens":-0,"output_tokens":0,"cache_read_input_tokens":1E+2})")),
        obj(msg("null", R"({"input_tokens":18446744073709551615,"output_tokens":1})")),
        obj(msg("null", R"({"input_tokens":18446744073709551616,"output_tokens":3,"cache_read_input_tokens":4})")),
        obj(msg("null", R"({"input_tokens":99999999999999999999999999999999999,"output_tokens":3})")),
        obj(msg("null", R"({"input_tokens":9223372036854775808,"output_tokens":18446744073709551615})")),
        // Numbers the reader accepts or refuses.
        obj(msg(R"("m")") + R"(,"x":123456789012345678901234567890123456789)"),
        obj(msg(R"("m")") + R"(,"x":1e400)"),
        obj(msg(R"("m")") + R"(,"x":-1e400)"),
        obj(msg(R"("m")") + R"(,"x":1e-400)"),
        obj(msg(R"("m")") + R"(,"x":0e999999999999)"),
        obj(msg(R"("m")") + R"(,"x":1e0000000000000000000308)"),
        obj(msg(R"("m")") + R"(,"x":1.7976931348623157e308)"),
        obj(msg(R"("m")") + R"(,"x":1.7976931348623158079e308)"),
        obj(msg(R"("m")") + R"(,"x":1.797693134862315808e308)"),
        obj(msg(R"("m")") + R"(,"x":0.000017976931348623159e313)"),
        obj(msg(R"("m")") + ",\"x\":" + std::string(309, '9')),
        obj(msg(R"("m")") + ",\"x\":1" + std::string(308, '0')),
        obj(msg(R"("m")") + ",\"x\":0." + std::string(400, '0') + "1e420"),
        obj(msg(R"("m")") + ",\"x\":01"),
        obj(msg(R"("m")") + ",\"x\":1."),
        obj(msg(R"("m")") + ",\"x\":.5"),
        obj(msg(R"("m")") + ",\"x\":-"),
        obj(msg(R"("m")") + ",\"x\":+1"),
        obj(msg(R"("m")") + ",\"x\":1e"),
        obj(msg(R"("m")") + ",\"x\":1e+"),
        obj(msg(R"("m")") + ",\"x\":[true,false,null,-0.5e-3,{}]"),
        obj(msg(R"("m")") + ",\"x\":tru"),
        obj(msg(R"("m")") + ",\"x\":nulll"),
        // Models.
        obj(msg(R"("claude-3-5-HAIKU-latest")")),
        obj(msg(R"("opus-and-haiku")")),
        obj(msg(R"("haiku-then-opus")")),
        obj(msg("7")),
        obj(msg(R"("HAI\u212AU")")),
        obj(msg("\"HAI\xE2\x84\xAAU\"")),
        obj(msg("\"HA\xC4\xB0KU\"")),
        obj(msg(R"("\u004fPUS")")),
        obj(msg(R"("opxus hhaiku ooopus")")),
        obj(msg(R"("\ud83d\ude00 opus")")),
        obj(msg("\"\xCE\xA3\xCE\x91\xCE\xA3 claude\"")),
        obj(std::string(kIn) + R"(,"message":{"usage":)" + std::string(kCounts) + "}"),
        // Duplicate keys: the last one holds.
        obj(R"("timestamp":"2020-01-01T00:00:00Z","timestamp":"2026-12-16T00:00:00Z","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","timestamp":"2020-01-01T00:00:00Z","usage":{"input_tokens":1})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","usage":{"input_tokens":1},"usage":{"output_tokens":2})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","usage":{"input_tokens":1,"input_tokens":"x","output_tokens":4})"),
        obj(msg(R"("opus")") + R"(,"message":{"model":"haiku"})"),
        obj(msg(R"("opus")") + R"(,"message":{"model":"haiku","usage":{"input_tokens":3}})"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","model":"opus","model":5,"usage":{"input_tokens":1})"),
        // Keys written with escapes.
        obj(R"("ti\u006Destamp":"2026-12-16T00:00:00Z","\u0075sage":{"in\u0070ut_tokens":6},"m\u006fdel":"opus")"),
        obj(R"("timestamp":"2026-12-16T00:00:00Z","usage\u0000":{"input_tokens":6})"),
        // JSON validity.
        obj(msg(R"("m")") + ",\"text\":\"" + big + "\""),
        obj(msg(R"("m")") + ",\"text\":\"" + big + "\\q\""),
        obj(msg(R"("m")") + ",\"text\":\"" + big + "\\ud800\""),
        obj(msg(R"("m")") + R"(,"text":"\udc00")"),
        obj(msg(R"("m")") + R"(,"text":"\ud800\u0041")"),
        obj(msg(R"("m")") + R"(,"text":"\ud800x")"),
        obj(msg(R"("m")") + R"(,"text":"\u12G4")"),
        obj(msg(R"("m")") + ",\"text\":\"a\tb\""),
        obj(msg(R"("m")") + ",\"text\":\"a\x7f\""),
        obj(msg(R"("m")") + ",\"deep\":" + deep),
        obj(msg(R"("m")") + ","),
        obj(msg(R"("m")") + R"(,"a")"),
        obj(msg(R"("m")")) + "x",
        obj(msg(R"("m")")) + "{}",
        "[" + obj(msg(R"("m")")) + "]",
        "\"" + obj(msg(R"("m")")) + "\"",
        obj(msg(R"("m")")).substr(1),
        obj(msg(R"("m")")).substr(0, 120),
        "{ \"timestamp\" : \"2026-12-16T00:00:00Z\" ,\t\"usage\" :\r{ \"input_tokens\" : 8 } }",
        "\xC2\xA0\x0B" + obj(msg(R"("m")")) + "\x0C\xE2\x80\xA8\xE3\x80\x80 \r",
        "\xEF\xBB\xBF" + obj(msg(R"("m")")),
        obj(msg(R"("m")")) + "\xEF\xBB\xBF",
        "\x0B{" + std::string(kIn) +
            ",\"usage\":{\"input_tokens\":\x0B"
            "1}}",
        "",
        "   ",
        "{}",
        "not json",
    };
}

// A random line from pieces that often hold what counts, sometimes damaged.
std::string random_line(std::mt19937& rng) {
    // Draws from the shared generator, so adding or removing any draw changes all the lines that
    // follow for the same seed.
    auto pick = [&](auto const& list) { return std::string(list[rng() % std::size(list)]); };
    static const char* const kStamps[] = {R"("2026-12-16T00:00:00Z")",
                                          R"("2026-12-15T10:00:00Z")",
                                          R"("2026-12-15T09:59:59.999Z")",
                                          R"("2026-12-16T00:00:00")",
                                          R"(17)",
                                          R"("2026-12-16t01:00:00.5+01:00")"};
    static const char* const kModels[] = {R"("claude-opus-4-1")",
                                          R"("claude-sonnet-4")",
                                          R"("claude-3-5-haiku")",
                                          R"("HAIKU")",
                                          R"(null)",
                                          R"("\u004Fpus")",
                                          R"("x")"};
    // Mixes plain counts with the 64-bit limit and one above it, a negative, a fraction, exponents
    // and values of other types. 007 is not valid JSON, so it spoils the whole line and not just
    // one count.
    static const char* const kNumbers[] = {
        "0",  "1",     "1234", "18446744073709551615", "18446744073709551616", "-3", "2.5", "1e3", "\"9\"", "null",
        "[]", "1e999", "007"};
    static const char* const kOther[] = {
        R"("text")", R"({"a":[1,{"b":null}]})", R"([])", R"(true)", R"("\u00e9\n\"")", R"(-0.0e+1)", R"({})"};
    // One time in eight the value comes from kOther. Otherwise it is an object of 0 to 5 fields
    // drawn with repetition, so empty objects and duplicate keys both occur.
    auto usage = [&] {
        if (rng() % 8 == 0) return pick(kOther);
        std::string u = "{";
        const char* const keys[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                    "cache_read_input_tokens", "service_tier"};
        for (unsigned i = 0, n = rng() % 6; i < n; ++i)
            u += std::string(i ? "," : "") + "\"" + keys[rng() % 5] + "\":" + pick(kNumbers);
        return u + "}";
    };
    std::vector<std::string> members;
    // Draws 1 to 6 members, with nothing to keep keys apart: two timestamps or two messages in one
    // line are wanted, as the last one has to win.
    for (unsigned i = 0, n = 1 + rng() % 6; i < n; ++i) {
        // Values 4 and 5 both reach the default, so about a third of the members have keys of no
        // interest, which the scanner must step over.
        switch (rng() % 6) {
            case 0: members.push_back("\"timestamp\":" + pick(kStamps)); break;
            case 1: members.push_back("\"usage\":" + usage()); break;
            case 2: members.push_back("\"model\":" + pick(kModels)); break;
            case 3: {
                std::string m = rng() % 5 == 0 ? pick(kOther)
                                               : "{\"model\":" + pick(kModels) + ",\"usage\":" + usage() + "}";
                members.push_back("\"message\":" + m);
                break;
            }
            default: members.push_back("\"k" + std::to_string(rng() % 3) + "\":" + pick(kOther)); break;
        }
    }
    // Half the lines get one more timestamp that lies in the window. Without it far fewer lines
    // would reach the counting rules, and the tests' lower bounds on counted lines would be at
    // risk.
    if (rng() % 2) members.push_back("\"timestamp\":\"2026-12-16T00:00:00Z\"");
    // The order matters to a streaming reader: usage may come before the timestamp or model that
    // decides what it is worth, and the added timestamp may be followed by another that overrides
    // it.
    std::shuffle(members.begin(), members.end(), rng);
    std::string line = "{";
    for (std::size_t i = 0; i < members.size(); ++i) line += (i ? "," : "") + members[i];
    line += "}";
    // One line in six loses a byte or gains one. The pieces and the noise are all ASCII, so the
    // line stays valid UTF-8, which the tokenizer test requires. The line holds at least its two
    // braces, so the modulo never divides by zero.
    if (rng() % 6 == 0) {  // damage it
        const std::size_t at = rng() % line.size();
        static const char kNoise[] = "{}[],:\"\\ 0e-";
        // The size less one leaves out the terminating zero, which would otherwise be inserted now
        // and then.
        if (rng() % 2) line.erase(at, 1);
        else line.insert(at, 1, kNoise[rng() % (sizeof kNoise - 1)]);
    }
    return line;
}

void expect_same(const UsageToday& got, const UsageToday& want) {
    EXPECT_EQ(got.found, want.found);
    EXPECT_EQ(got.messages, want.messages);
    EXPECT_EQ(got.input, want.input);
    EXPECT_EQ(got.output, want.output);
    EXPECT_EQ(got.cache_write, want.cache_write);
    EXPECT_EQ(got.cache_read, want.cache_read);
    // Compares the bits, not the values, so even the last digit must agree. Sums of doubles depend
    // on their order: (0.1 + 0.2) + 0.3 is not the same double as 0.1 + (0.2 + 0.3). The parallel
    // scan therefore can't add costs in whatever order its threads finish unless the result is
    // made independent of that order.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.cost_usd), std::bit_cast<std::uint64_t>(want.cost_usd))
        << got.cost_usd << " vs " << want.cost_usd;
}

}  // namespace

TEST(UsageLineScan, EveryLineAsTheDomReaderSeesIt) {
    std::mt19937 rng(11);
    auto lines = edge_lines();
    for (int i = 0; i < 30000; ++i) lines.push_back(random_line(rng));
    std::size_t counted = 0;
    for (const auto& l : lines) {
        // The trace is cut to 300 bytes because some edge lines are over 300,000 bytes long.
        SCOPED_TRACE(l.substr(0, 300));
        const auto want = reference::line(l, kCutoff);
        EXPECT_EQ(scan_line(l, kCutoff), want);
        // Counts the lines for which the reference gives a result. If both readers refused
        // everything the comparison would still pass, so the check after the loop demands more
        // than 1000.
        counted += want.has_value();
    }
    EXPECT_GT(counted, 1000u);  // the generated lines do reach the counting rules
}

// Feeds the same text whole, in pieces of 1 to 40 bytes, and byte by byte. Cuts then fall inside
// escapes, numbers, multi-byte characters and between CR and LF, and none may change the result.
TEST(UsageLineScan, PiecesCutAnywhereReadAsTheWhole) {
    std::mt19937 rng(5);
    std::string text;
    // About one line in three ends with CRLF, the others with LF alone.
    for (const auto& l : edge_lines()) text += l + (rng() % 3 ? "\n" : "\r\n");
    for (int i = 0; i < 2000; ++i) text += random_line(rng) + "\n";
    std::vector<LineUsage> whole, pieces, bytes;
    LineScanner a(kCutoff), b(kCutoff), c(kCutoff);
    a.feed(text, whole);
    a.finish(whole);
    for (std::size_t at = 0; at < text.size();) {
        // At least one byte is taken, so the loop advances, and min keeps the last piece within
        // the text.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 40, text.size() - at);
        b.feed(std::string_view(text).substr(at, n), pieces);
        at += n;
    }
    b.finish(pieces);
    // The single-byte run takes only the first 400,000 bytes. That covers one whole 300,000-byte
    // text and ends inside the second, so the last line is cut off and finish() has to deal with
    // it. The expected list is for this reason read anew from head and not taken from whole.
    const std::string head = text.substr(0, 400'000);
    // Each view points at a loop variable that is gone after the call, so the scanner must copy
    // whatever it needs later.
    for (const char ch : head) c.feed(std::string_view(&ch, 1), bytes);
    c.finish(bytes);
    EXPECT_EQ(pieces, whole);
    std::vector<LineUsage> head_whole;
    LineScanner d(kCutoff);
    d.feed(head, head_whole);
    d.finish(head_whole);
    EXPECT_EQ(bytes, head_whole);
}

// Checks the tokenizer alone, without the usage rules: the values built from its tokens must equal
// what the reference reader makes of the same line.
TEST(JsonTokenizer, EveryLineAsTheDomReaderSeesIt) {
    std::mt19937 rng(17);
    auto lines = edge_lines();
    for (int i = 0; i < 20000; ++i) lines.push_back(random_line(rng));
    std::string text;
    std::size_t objects = 0;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.substr(0, 300));
        // Valid UTF-8 is a precondition of this comparison. An edge line with broken bytes would
        // stop the test here; such bytes are tested through files in UsageParallelScan.
        ASSERT_TRUE(morvalen::config::is_valid_utf8(l));
        const auto want = reference::json_line(l);
        const auto got = reference::tokenized_lines(l);
        // No line holds a newline, so each must give exactly one result, even the empty one. The
        // assertion also guards got[0].
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], want);
        objects += want.has_value();
        text += l + "\n";
    }
    EXPECT_GT(objects, 10000u);  // most lines are objects, with every kind of value
    // Cut anywhere, one byte at a time among them.
    EXPECT_EQ(reference::tokenized_lines(text, {1, 7, 40, 1, 3}), reference::tokenized_lines(text));
}

TEST(UsageLineScan, FamilyTableMatchesRootLocaleLowerCase) {
    // Every character whose full lower case reaches ASCII is handled; a text of each checks it.
    for (char32_t c = 1; c < 0x110000; ++c) {
        // Surrogates are not characters and have no UTF-8 form. What remains is 1,112,063
        // characters.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        icu::UnicodeString one(static_cast<UChar32>(c));
        std::string utf8;
        one.toUTF8String(utf8);
        for (const char* word : {"opus", "haiku"}) {
            // Tries each gap and both ends: x with "opus" gives xopus, oxpus, opxus, opuxs and
            // opusx. This shows characters that vanish or turn into ASCII when lowered, wherever
            // they stand.
            for (std::size_t at = 0; at < std::strlen(word) + 1; ++at) {
                std::string s = word;
                s.insert(at, utf8);
                // An assertion, as an expectation could report the same fault many thousands of
                // times over.
                ASSERT_EQ(model_family(s), reference::family(s)) << std::hex << static_cast<std::uint32_t>(c);
            }
            std::string replaced = word;  // the character standing for one letter
            // Replaces the second letter: P gives "oPus" and A gives "hAiku", which lower to the
            // plain words.
            replaced.replace(1, 1, utf8);
            ASSERT_EQ(model_family(replaced), reference::family(replaced)) << std::hex << static_cast<std::uint32_t>(c);
        }
    }
}

TEST(UsageParallelScan, SameResultAsTheSequentialScan) {
    TempDir t;
    std::mt19937 rng(3);
    const auto edges = edge_lines();
    // Builds one file's text, about three quarters random lines and one quarter edge lines, all
    // with the same line ending.
    auto file_of = [&](std::size_t lines, bool crlf) {
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) {
            text += rng() % 4 ? random_line(rng) : edges[rng() % edges.size()];
            text += crlf ? "\r\n" : "\n";
        }
        return text;
    };
    std::string all;
    for (const auto& l : edges) all += l + "\n";
    write(t.path() / "p1" / "edges.jsonl", all);
    // The last line has no newline, so it is complete only at the end of the file.
    write(t.path() / "p1" / "edges-no-final-newline.jsonl", all + obj(msg(R"("opus")")));
    // Spreads 24 files of 200 to 999 lines over the folders p0 to p4; every third file uses CRLF.
    // The differing sizes make threads finish out of step.
    for (int i = 0; i < 24; ++i)
        write(t.path() / ("p" + std::to_string(i % 5)) / ("s" + std::to_string(i) + ".jsonl"),
              file_of(200 + rng() % 800, i % 3 == 0));
    write(t.path() / "p2" / "bom.jsonl", "\xEF\xBB\xBF" + all);
    // A lead byte followed by a newline is broken UTF-8 in mid-file, with good lines on both sides
    // to show how far the damage reaches.
    write(t.path() / "p2" / "bad-utf8.jsonl", all + "\xC3\n" + all);
    // The file ends after two bytes of a three-byte character.
    write(t.path() / "p2" / "cut-char.jsonl", all + "\xE6\x97");
    // The names in p3 test which files are picked: another letter case, nothing but the extension,
    // a further suffix, a second dot, and a folder that is itself called x.jsonl.
    write(t.path() / "p3" / "notes.JSONL", all);
    write(t.path() / "p3" / ".jsonl", all);
    write(t.path() / "p3" / "log.jsonl.bak", all);
    write(t.path() / "p3" / "a.b.jsonl", all);
    write(t.path() / "p3" / "x.jsonl" / "inner.jsonl", all);
    write(t.path() / "p4" / "old.jsonl", all);
    // The time is set after the write, since writing the file would set it anew.
    fs::last_write_time(t.path() / "p4" / "old.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    write(t.path() / "p4" / "empty.jsonl", "");
    fs::create_directory_symlink(t.path() / "p3", t.path() / "p4" / "sibling");  // read a second time
    fs::create_directory_symlink(t.path(), t.path() / "p4" / "loop");            // a cycle
    // The same file is now reached under a second name, so both scans must agree on whether it
    // counts again.
    fs::create_symlink(t.path() / "p1" / "edges.jsonl", t.path() / "p4" / "linked.jsonl");

    const auto cutoff = *parse_rfc3339("2026-01-01T00:00:00Z");  // after old.jsonl's time
    const auto want = reference::scan(t.path(), cutoff);
    // Makes sure that the comparison below is not between two nearly empty results.
    EXPECT_GT(want.messages, 2000u);
    // The number of threads must not change any field, the cost's last bit included.
    for (const unsigned threads : {1u, 2u, 5u, 0u}) {
        SCOPED_TRACE(threads);
        expect_same(scan_logs(t.path(), cutoff, threads), want);
    }
    expect_same(scan_logs(t.path(), kCutoff), reference::scan(t.path(), kCutoff));
    // A folder that does not exist must give what the reference gives, not an exception.
    expect_same(scan_logs(t.path() / "missing", kCutoff), reference::scan(t.path() / "missing", kCutoff));
}

// Both special files carry the .jsonl ending, so the name alone would let them in and the file
// type has to keep them out. If one were read, the test would hang rather than fail an
// expectation.
TEST(UsageParallelScan, FifoAndDeviceAreNotRead) {
    TempDir t;
    const std::string one = obj(msg(R"("opus")")) + "\n";
    write(t.path() / "a.jsonl", one);
    ASSERT_EQ(::mkfifo((t.path() / "fifo.jsonl").c_str(), 0600), 0);  // no writer: opening it must not wait
    fs::create_symlink("/dev/zero", t.path() / "zero.jsonl");         // never ends
    const auto u = scan_logs(t.path(), kCutoff);
    // The one regular file holds a single line inside the window, so exactly one message shows
    // that it was read and the others added nothing.
    EXPECT_EQ(u.messages, 1u);
}
