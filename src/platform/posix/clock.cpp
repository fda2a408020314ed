/*
 * Reads the realtime clock, which can jump either way when the system time is set.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace morvalen::platform {

UtcInstant utc_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UtcInstant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace morvalen::platform
