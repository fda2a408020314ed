// How much slower than an idle one this machine runs now, for bounds that a quiet
// machine meets by far: such a bound is scaled by it, so a busy machine fails no
// test on time alone, while a hang or a real slowness still fails it.
#pragma once

#include <chrono>

namespace morvalen::testing {

// The wall time a fixed piece of work took over the processor time this thread got
// for it (the middle of three): about 1 on an idle machine, about the busy threads
// per core on a busy one.
double slowdown();

// Times f, and the machine's slowdown just before and just after it (the larger).
struct Timed {
    double seconds;
    double slowdown;
    // `quiet` (seconds) as it stands on this machine now.
    double bound(double quiet) const { return quiet * slowdown; }
};

template <class F>
Timed timed(F&& f) {
    const double before = slowdown();
    const auto start = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double after = slowdown();
    return {s, before > after ? before : after};
}

}  // namespace morvalen::testing
