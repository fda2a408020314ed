// The system clock as UTC, to the precision the system keeps.
#pragma once

#include <cstdint>
#include <optional>

namespace morvalen::platform {

struct UtcInstant {
    std::int64_t seconds;       // since 1970-01-01T00:00:00Z
    std::uint32_t nanoseconds;  // 0..999,999,999
};

// Now. Windows: GetSystemTimePreciseAsFileTime. POSIX: CLOCK_REALTIME.
UtcInstant utc_now();

// 100-nanosecond ticks since 1601-01-01 as an instant; none before 1970.
std::optional<UtcInstant> from_filetime_ticks(std::uint64_t ticks);

}  // namespace morvalen::platform
