/*
 * Reads the system's UTC time as 64-bit FILETIME ticks, giving UtcInstant{0, 0} when they do not
 * convert.
 */
#include "platform/clock.hpp"

#include <windows.h>

namespace morvalen::platform {

UtcInstant utc_now() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    const std::uint64_t ticks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return from_filetime_ticks(ticks).value_or(UtcInstant{0, 0});
}

}  // namespace morvalen::platform
