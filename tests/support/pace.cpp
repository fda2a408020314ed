#include "support/pace.hpp"

#include <time.h>

#include <algorithm>

namespace morvalen::testing {
namespace {

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double one_slowdown() {
    // 10 ms of this thread's processor time, spent spinning.
    constexpr double kWork = 0.01;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    volatile unsigned long spin = 0;
    while (thread_cpu_seconds() - cpu_start < kWork)
        for (int i = 0; i < 1000; ++i) spin = spin + 1;
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return std::max(1.0, wall / cpu);
}

}  // namespace

// The middle one of three: a thread that was moved to another core at a bad moment
// does not make the machine look busy.
double slowdown() {
    double s[3] = {one_slowdown(), one_slowdown(), one_slowdown()};
    std::sort(s, s + 3);
    return s[1];
}

}  // namespace morvalen::testing
