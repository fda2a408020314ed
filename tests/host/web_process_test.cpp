/*
 * Loads the engine library and then the module, runs the module's entry point, and checks that it
 * raised one of the engine's tunables in memory.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The module the web process loads, against the engine's own allocator.
TEST(WebProcessModule, HoldsFreedMemoryForSeconds) {
    // RTLD_GLOBAL lets the RTLD_DEFAULT lookup below find the engine's symbols.
    ASSERT_TRUE(dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL)) << dlerror();
    auto* delta = static_cast<std::uint64_t*>(dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta"));
    ASSERT_TRUE(delta) << "this engine build has no such tunable";
    // Copied now, because the module changes the value behind this same pointer.
    const std::uint64_t engine_default = *delta;
    void* module = dlopen(MORVALEN_WEB_PROCESS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();
    auto* initialize = reinterpret_cast<void (*)(void*)>(dlsym(module, "webkit_web_extension_initialize"));
    ASSERT_TRUE(initialize);
    initialize(nullptr);
    EXPECT_LT(engine_default, 1'000'000'000u);
    EXPECT_GE(*delta, 10'000'000'000u);
}

}  // namespace
