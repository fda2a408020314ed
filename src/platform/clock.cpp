/*
 * Rebases ticks counted from 1601 to the Unix epoch and splits them into whole seconds and
 * nanoseconds.
 */
#include "platform/clock.hpp"

namespace morvalen::platform {

std::optional<UtcInstant> from_filetime_ticks(std::uint64_t ticks) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in ticks since 1601-01-01
    if (ticks < kUnixEpoch) return std::nullopt;
    const std::uint64_t since = ticks - kUnixEpoch;
    // 15,000,000 ticks past the epoch give 1 second and 500,000,000 nanoseconds.
    return UtcInstant{static_cast<std::int64_t>(since / 10'000'000),
                      static_cast<std::uint32_t>(since % 10'000'000) * 100};
}

}  // namespace morvalen::platform
