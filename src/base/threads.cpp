/*
 * Keeps every started thread in one process-wide registry until it has been joined. A thread marks
 * its own entry done as its last step, under the registry's lock; the next start, or the final
 * join, moves such entries out and joins them after releasing the lock. The running count drops in
 * that same step, which is what join_owned_threads waits for.
 */
#include "base/threads.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace morvalen {
namespace {

struct Owned {
    std::thread thread;
    // Set by the thread itself once fn is over, so joining it then waits only for the thread's
    // last instructions.
    bool done = false;
};

// Never destroyed: a thread that outlives the way out still finds it.
struct Registry {
    std::mutex mu;
    std::condition_variable ended;
    // A list, because each running thread holds a reference to its own entry, which must stay
    // valid while other entries are added or erased.
    std::list<Owned> threads;
    std::size_t running = 0;

    // Takes the threads that ended out of the list, to be joined without the lock.
    std::vector<std::thread> take_ended() {
        // The caller must hold mu. Entries still running stay in the list.
        std::vector<std::thread> out;
        for (auto it = threads.begin(); it != threads.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            out.push_back(std::move(it->thread));
            it = threads.erase(it);
        }
        return out;
    }
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

void name_this_thread(const char* name) {
    // The last byte stays zero because strncpy writes at most 15: a 20-byte name keeps its first
    // 15. pthread_setname_np refuses longer names instead of cutting them.
    char shortened[16] = {};
    std::strncpy(shortened, name, sizeof shortened - 1);
    pthread_setname_np(pthread_self(), shortened);
}

void start_owned_thread(const char* name, std::function<void()> fn) {
    Registry& r = registry();
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(r.mu);
        // Each start also collects the threads that ended before it, so they do not pile up until
        // the way out.
        ended = r.take_ended();
        auto& entry = r.threads.emplace_back();
        ++r.running;
        try {
            // Created under the lock: the new thread cannot mark its entry done before
            // entry.thread has been assigned.
            entry.thread = std::thread([&r, &entry, name = std::string(name), fn = std::move(fn)] {
                name_this_thread(name.c_str());
                try {
                    fn();
                } catch (const std::exception& e) {
                    // An exception leaving a thread's function would terminate the process; logged
                    // here, the thread still reaches the bookkeeping below.
                    log::error("threads", name + " ended on an exception: " + e.what());
                }
                std::lock_guard lock(r.mu);
                entry.done = true;
                --r.running;
                r.ended.notify_all();
            });
        } catch (...) {
            // The lock is still held, so the last entry is the one added above.
            r.threads.pop_back();
            --r.running;
            throw;
        }
    }
    for (auto& t : ended) t.join();
}

bool join_owned_threads(std::chrono::steady_clock::time_point deadline) {
    Registry& r = registry();
    std::unique_lock lock(r.mu);
    const bool all = r.ended.wait_until(lock, deadline, [&] { return r.running == 0; });
    // Also after a timeout: the threads that did end are joined, and those still running stay
    // registered.
    auto ended = r.take_ended();
    lock.unlock();
    for (auto& t : ended) t.join();
    return all;
}

std::size_t owned_threads_running() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return r.running;
}

}  // namespace morvalen
