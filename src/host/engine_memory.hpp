#pragma once
// How long the web engine's allocator keeps memory it has freed before it hands it back
// to the system. Its own default, a third of a second, is shorter than the spells between
// the collections of a terminal's flood, so a streaming pane takes the same memory from the
// system again and again, in the page and in the program's side of the engine, which turns
// each call of output into the page's arguments; where a fresh page costs microseconds (a
// virtual machine), that was most of their time. Held ten seconds, a flood reuses its
// memory, and a pane at rest still gives it back soon after. The allocator's thread that
// gives it back looks ten times a second, which costs a page at rest more than all else it
// does; with memory held ten seconds, once a second is enough.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>

namespace morvalen::host {

inline void hold_freed_engine_memory() {
    constexpr std::uint64_t kHoldFreedNs = 10'000'000'000ull;
    // The allocator's own tunable, where this build of the engine has it.
    auto* delta = static_cast<std::uint64_t*>(dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta"));
    if (delta && __atomic_load_n(delta, __ATOMIC_RELAXED) < kHoldFreedNs)
        __atomic_store_n(delta, kHoldFreedNs, __ATOMIC_RELAXED);
    constexpr double kLookEveryMs = 1000;
    // Read by that thread at each of its turns; a double, as the allocator declares it.
    auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
    if (period && std::atomic_ref(*period).load(std::memory_order_relaxed) < kLookEveryMs)
        std::atomic_ref(*period).store(kLookEveryMs, std::memory_order_relaxed);
}

}  // namespace morvalen::host
