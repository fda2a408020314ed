// Named threads the process owns. Every thread of the program carries a name, as top
// and gdb show it; the ones that run a job of their own (a session, a child's reaper, a
// lookup) start here and are joined once they end, or all together on the way out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace morvalen {

// Names the calling thread; the kernel keeps the first 15 bytes.
void name_this_thread(const char* name);

// Starts fn on a thread named `name` that the process owns. Throws std::system_error
// when no thread can be made. fn must end by itself: a session's loop ends once its
// session is closed, a wait once its bound is reached.
void start_owned_thread(const char* name, std::function<void()> fn);

// Joins every owned thread, waiting until `deadline` for those still running. False
// when some are still running then: the caller must not release what they use.
bool join_owned_threads(std::chrono::steady_clock::time_point deadline);

// How many owned threads are still running.
std::size_t owned_threads_running();

}  // namespace morvalen
