// RFC 3339 date-times: whatever reads writes back in UTC to the same instant.
#include <cstdio>

#include "fuzz_support.hpp"
#include "usage/rfc3339.hpp"

using namespace morvalen;
using namespace morvalen::usage;

namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day falls at the end of a
    // year.
    z += 719468;
    // An era is 400 years, or 146097 days. The subtraction makes the division round down for
    // negative counts.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year. For day 0 the steps give year 1969,
    // month 1, day 1, and this makes it 1970.
    y += m <= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto at = parse_rfc3339(text);
    if (!at) return 0;
    FUZZ_CHECK(at->nanos < 1'000'000'000, text);
    // Rounds down before 1970 as well: second -1 gives day -1 and rest 86399, which is 23:59:59 on
    // 1969-12-31.
    const std::int64_t days = at->seconds >= 0 ? at->seconds / 86400 : (at->seconds - 86399) / 86400;
    const std::int64_t rest = at->seconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999) return 0;  // moved out of four digits by the zone offset
    char buf[64];
    // Nine padded digits keep the leading zeros of the fraction, so 5 nanoseconds do not turn into
    // half a second.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%09uZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60), at->nanos);
    const auto again = parse_rfc3339(buf);
    FUZZ_CHECK(again && *again == *at, std::string(text) + " -> " + buf);
    return 0;
}
