/*
 * Writes small log trees into a temporary folder, scans them and compares the totals. The line and
 * file rules are checked through those totals: a line wrongly taken or dropped shifts the message
 * count, a token sum or the cost. Timestamps go straight to the parser, and the usage command runs
 * in a test app whose HOME points at a temporary folder. The locale and HOME tests change state
 * shared by the whole process, so they put it back, and they are built only outside Windows.
 */
#include "usage/scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/sshd.hpp"
#ifndef _WIN32
#include <unicode/locid.h>

#include "support/test_app.hpp"
#endif

using namespace morvalen;
using namespace morvalen::usage;
namespace fs = std::filesystem;

namespace {

using morvalen::testing::TempDir;

// The stream is a temporary, so the file is flushed and closed before this returns and a scan may
// follow at once. Binary mode keeps "\r" and "\n" exactly as given.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

const Instant kCutoff = *parse_rfc3339("2026-12-15T10:00:00Z");

// Neither argument is escaped: body must be one or more JSON members without the outer braces.
std::string line(std::string_view ts, std::string_view body) {
    return "{\"timestamp\":\"" + std::string(ts) + "\"," + std::string(body) + "}\n";
}

// At sonnet prices of 3, 15, 3.75 and 0.3 dollars per million this costs 0.003 + 0.0075 + 0.0075 +
// 0.003 = 0.021.
constexpr std::string_view kUsage =
    R"("message":{"model":"claude-sonnet-4","usage":{"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":2000,"cache_read_input_tokens":10000}})";

}  // namespace

TEST(UsageScan, Rfc3339) {
    struct Case {
        std::string_view in;
        std::optional<Instant> want;
    };
    // An offset is subtracted to reach UTC: midnight at -00:30 is 00:30 UTC, so 951782400 + 1800 =
    // 951784200. A missing zone, missing seconds, an empty fraction, a day the month lacks or
    // trailing text gives no value.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", Instant{0, 0}},      {"1970-01-01t00:00:01.5z", Instant{1, 500'000'000}},
        {"1970-01-01 01:00:00+01:00", Instant{0, 0}}, {"2000-02-29T00:00:00-00:30", Instant{951784200, 0}},
        {"2025-01-01T10:00:00", std::nullopt},        {"2025-02-29T10:00:00Z", std::nullopt},
        {"2025-01-01T10:00:00.Z", std::nullopt},      {"2025-01-01T10:00Z", std::nullopt},
        {"2025-01-01T10:00:00Zjunk", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parse_rfc3339(c.in), c.want);
    }
}

TEST(UsageScan, WorkedExampleAndLineRules) {
    TempDir t;
    // The first, third, sixth and seventh lines count. In the fifth, 12.0, 1e3, -5 and "12" are
    // not whole non-negative numbers, so each reads as 0, and a line without tokens is no message.
    // In the seventh, a model that is not a string falls back to sonnet and does not reject the
    // line.
    const std::string lines =
        line("2026-12-15T10:00:00Z", kUsage) +                                             // at the cutoff: counts
        line("2026-12-15T09:59:59.999999999Z", kUsage) +                                   // a nanosecond early
        line("2099-01-01T00:00:00Z", R"("usage":{"output_tokens":1},"model":"opus-x")") +  // future, top level
        line("2026-12-16T00:00:00Z", R"("message":"text","usage":{"input_tokens":5})") +   // message not an object
        line(
            "2026-12-16T00:00:00Z",
            R"("message":{"usage":{"input_tokens":12.0,"output_tokens":1e3,"cache_read_input_tokens":-5,"cache_creation_input_tokens":"12"}})") +
        line("2026-12-16T00:00:00Z",
             R"("message":{"model":"claude-3-5-HAIKU-latest","usage":{"input_tokens":1000000}})") +
        line("2026-12-16T00:00:00Z", R"("message":{"model":7,"usage":{"input_tokens":1000000}})") + "\xEF\xBB\xBF" +
        line("2026-12-16T00:00:00Z", kUsage).substr(0, 0) + "\n" +  // a lone mark
        "   \n" + "not json\n" + "[1]\n";
    write(t.path() / "p" / "a.jsonl", lines);

    const auto u = scan_logs(t.path(), kCutoff);
    EXPECT_TRUE(u.found);
    EXPECT_EQ(u.messages, 4u);
    // The 5 input tokens beside the non-object message would show up here if the scan fell back to
    // the top-level usage.
    EXPECT_EQ(u.input, 1000u + 1'000'000 + 1'000'000);
    EXPECT_EQ(u.output, 500u + 1);
    EXPECT_EQ(u.cache_write, 2000u);
    EXPECT_EQ(u.cache_read, 10000u);
    // 0.021 (sonnet example) + 75e-6 (opus output) + 0.8 (haiku input) + 3 (sonnet input).
    EXPECT_NEAR(u.cost_usd, 0.021 + 75e-6 + 0.8 + 3.0, 1e-12);
}

TEST(UsageScan, FilesAndFolders) {
    TempDir t;
    const std::string one = line("2026-12-16T00:00:00Z", kUsage);
    write(t.path() / "a.b.jsonl", one);
    write(t.path() / "deep" / "er" / "x.jsonl", "\xEF\xBB\xBF" + one + one);  // mark spoils only the first line
    // The text ends in "\n", so size - 1 puts the "\r" right before it.
    write(t.path() / "crlf.jsonl", line("2026-12-16T00:00:00Z", kUsage).insert(one.size() - 1, "\r"));
    // The extension is matched by case, a name that is only ".jsonl" has none, and just the last
    // extension counts.
    write(t.path() / "notes.JSONL", one);
    write(t.path() / ".jsonl", one);
    write(t.path() / "log.jsonl.bak", one);
    write(t.path() / "x.jsonl" / "inner.jsonl", one);  // a folder with the extension is descended into
    write(t.path() / "bad.jsonl", one + "\xff\n");     // one invalid byte spoils the whole file
    // Its line would pass the cutoff, so only the modification time can keep this file out.
    write(t.path() / "old.jsonl", one);
    fs::last_write_time(t.path() / "old.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    std::error_code links;
    fs::create_directory_symlink(t.path(), t.path() / "deep" / "loop", links);  // a cycle must end
    if (!links)
        fs::create_directory_symlink(t.path() / "x.jsonl", t.path() / "deep" / "again", links);  // walked a second time
#ifndef _WIN32
    ASSERT_FALSE(links) << links.message();
#endif

    // Cutoff after the old file's time but before the lines' timestamps.
    const auto u = scan_logs(t.path(), *parse_rfc3339("2026-01-01T00:00:00Z"));
    // a.b, x.jsonl (its second line), crlf, inner and inner again through the sibling link; the loop adds nothing.
    // Where no folder link can be made (wine), the second walk of inner is missing.
    EXPECT_EQ(u.messages, links ? 4u : 5u);

    // A missing folder is an ordinary result with found false, not an error.
    const auto none = scan_logs(t.path() / "missing", kCutoff);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.messages, 0u);
}

#ifndef _WIN32
TEST(UsageScan, FamilyIgnoresTheProcessLocale) {
    TempDir t;
    write(t.path() / "a.jsonl",
          line("2026-12-16T00:00:00Z",
               R"("message":{"model":"claude-3-5-HAIKU-latest","usage":{"input_tokens":1000000}})"));
    // Turkish lower-casing turns "I" into a dotless letter, so "HAIKU" would no longer contain
    // "haiku" and would be priced as sonnet.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    const auto u = scan_logs(t.path(), kCutoff);
    icu::Locale::setDefault(saved, status);
    EXPECT_DOUBLE_EQ(u.cost_usd, 0.8);  // haiku, not sonnet's 3.0
}

TEST(UsageCommand, ReplyShapeAndMissingFolder) {
    TempDir t;
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv. After that, old serves only to
    // tell an unset HOME from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("HOME", t.path().c_str(), 1);
    morvalen::testing::TestApp app;
    auto r = app.call("usage_today", {{"ignored", 1}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text,
              R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":false})");
    // An empty log is enough: found reports that the folder exists, not that anything was counted.
    write(t.path() / ".claude" / "projects" / "p" / "s.jsonl", "");
    EXPECT_EQ(app.call("usage_today").text,
              R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":true})");
    if (old) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
}
#endif
