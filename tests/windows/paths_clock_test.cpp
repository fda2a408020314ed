/*
 * Checks the platform layer's folder lookups against the Windows shell's own answers, and its
 * conversion of FILETIME ticks to Unix time against a table of worked values. The folder test asks
 * both sides for the same folder and compares the paths. The clock test then compares the current
 * time with the standard library's clock.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>

#include "platform/clock.hpp"
#include "platform/paths.hpp"

using namespace morvalen;

namespace {

// The shell allocates the string and the caller frees it with CoTaskMemFree, which accepts null.
// On failure the path is empty, and the recorded failure marks the test.
std::filesystem::path known(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)));
    std::filesystem::path p(raw ? raw : L"");
    CoTaskMemFree(raw);
    return p;
}

}  // namespace

TEST(KnownFolders, ProfileRoamingAndTheExecutablesFolder) {
    auto home = platform::home_dir();
    ASSERT_TRUE(home) << home.error().text;
    EXPECT_EQ(*home, known(FOLDERID_Profile));
    EXPECT_TRUE(std::filesystem::is_directory(*home));

    auto roaming = platform::roaming_dir();
    ASSERT_TRUE(roaming) << roaming.error().text;
    EXPECT_EQ(*roaming, known(FOLDERID_RoamingAppData));

    auto exe_dir = platform::executable_dir();
    ASSERT_TRUE(exe_dir);
    EXPECT_TRUE(std::filesystem::exists(*exe_dir / "morvalen_win_tests.exe")) << exe_dir->string();
}

TEST(PreciseClock, FiletimeTicksToUnixTime) {
    struct Case {
        std::uint64_t ticks;
        std::optional<std::pair<std::int64_t, std::uint32_t>> want;
    };
    // Ticks are 100 ns steps since 1601, and 116444736000000000 of them lead to 1970. In the third
    // case 17'000'000'000'000'000 ticks divided by 10'000'000 give 1'700'000'000 seconds, and the
    // remaining 9'999'999 ticks give 999'999'900 ns.
    const Case cases[] = {
        {116444736000000000ULL, std::pair<std::int64_t, std::uint32_t>{0, 0}},
        {116444736000000001ULL, std::pair<std::int64_t, std::uint32_t>{0, 100}},
        {116444736000000000ULL + 17'000'000'000'000'000ULL + 9'999'999,
         std::pair<std::int64_t, std::uint32_t>{1'700'000'000, 999'999'900}},
        {116444735999999999ULL, std::nullopt},  // before 1970
        {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        auto got = platform::from_filetime_ticks(c.ticks);
        // Stops on a mismatch, so c.want holds a value wherever got does below.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->seconds, c.want->first);
            EXPECT_EQ(got->nanoseconds, c.want->second);
        }
    }
    // Now agrees with the standard clock to well within a minute.
    const auto now = platform::utc_now();
    const auto std_now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(std::llabs(now.seconds - std_now), 60);
    EXPECT_LT(now.nanoseconds, 1'000'000'000u);
}
