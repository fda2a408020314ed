// Loaded by WebKit into the page's web process (the host names its folder); touches
// nothing of the page itself.
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>

namespace {

// How long the page's allocator keeps memory it has freed before it hands it back to the
// system. Its own default, a third of a second, is shorter than the spells between the
// collections of a terminal's flood, so a streaming pane takes the same memory from the
// system again and again; where a fresh page costs microseconds (a virtual machine), that
// was most of the page's time. Held ten seconds, a flood reuses its memory, and a pane
// at rest still gives it back soon after.
constexpr std::uint64_t kHoldFreedNs = 10'000'000'000ull;

void hold_freed_memory() {
    // The allocator's own tunable, where this build of the engine has it.
    auto* delta = static_cast<std::uint64_t*>(dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta"));
    if (delta && __atomic_load_n(delta, __ATOMIC_RELAXED) < kHoldFreedNs)
        __atomic_store_n(delta, kHoldFreedNs, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) { hold_freed_memory(); }
