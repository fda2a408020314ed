/*
 * Checks owned threads, the task pool and the log, with promises and a gate deciding what has
 * happened by each check. A deadline of now makes a join or stop give up at once, while the long
 * one only bounds it. Owned threads are counted for the whole process, so the tests that start
 * them also join them before they end.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/task_pool.hpp"
#include "base/threads.hpp"

namespace morvalen {
namespace {

using Clock = std::chrono::steady_clock;
// Only ends a hang: everything below waits for events, never for time.
constexpr auto kHang = std::chrono::seconds(60);

std::string this_thread_name() {
    // Linux thread names take at most 15 bytes and a terminating zero, and the call refuses a
    // smaller buffer.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A gate the test opens: what waits at it ends only then.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        // The flag is tested under the lock, so a release that came before the wait is not lost
        // and a spurious wakeup does not open the gate.
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(Threads, OwnedThreadsCarryTheirNamesAndAreJoinedOnceTheyEnd) {
    ASSERT_TRUE(join_owned_threads(Clock::now() + kHang));
    std::vector<std::promise<std::string>> names(3);
    const char* asked[] = {"ssh-session", "local-reader", "a-name-longer-than-fifteen"};
    // The index is captured by value because the loop goes on while the threads run.
    for (int i = 0; i < 3; ++i) start_owned_thread(asked[i], [&names, i] { names[i].set_value(this_thread_name()); });
    EXPECT_EQ(names[0].get_future().get(), "ssh-session");
    EXPECT_EQ(names[1].get_future().get(), "local-reader");
    EXPECT_EQ(names[2].get_future().get(), "a-name-longer-t");  // the kernel keeps 15 bytes
    EXPECT_TRUE(join_owned_threads(Clock::now() + kHang));
    EXPECT_EQ(owned_threads_running(), 0u);
}

TEST(Threads, TheWayOutStopsWaitingForAThreadThatDoesNotEnd) {
    Gate gate;
    start_owned_thread("held", [&gate] { gate.wait(); });
    // An exception leaving a thread's function would end the whole process, so it has to be caught
    // inside the owned thread.
    start_owned_thread("thrower", [] { throw std::runtime_error("boom"); });
    // A deadline already passed: the held thread is reported, not waited for.
    EXPECT_FALSE(join_owned_threads(Clock::now()));
    // Not exactly one: the thrower may or may not have ended by now.
    EXPECT_GE(owned_threads_running(), 1u);
    gate.release();
    EXPECT_TRUE(join_owned_threads(Clock::now() + kHang));  // the thrower counts as ended too
    EXPECT_EQ(owned_threads_running(), 0u);
}

TEST(Threads, ThePoolRunsWhatIsQueuedThenStopsAndItsWorkersAreNamed) {
    TaskPool pool(2);
    Gate gate;
    std::promise<std::string> worker;
    std::atomic<int> ran{0};
    pool.post([&] {
        worker.set_value(this_thread_name());
        gate.wait();
        ++ran;
    });
    for (int i = 0; i < 3; ++i) pool.post([&] { ++ran; });
    // Having the name proves that the first task is running, so the stop below meets a busy
    // worker.
    EXPECT_EQ(worker.get_future().get(), "task-pool");
    EXPECT_FALSE(pool.stop(Clock::now()));  // a task still runs
    gate.release();
    // The earlier stop gave up waiting but dropped nothing: the held task and the three others
    // make 4.
    EXPECT_TRUE(pool.stop(Clock::now() + kHang));
    EXPECT_EQ(ran.load(), 4);
}

TEST(Log, OneLineWithModuleAndLevelOnStderr) {
    testing::internal::CaptureStderr();
    log::warn("ssh", "host key of example.org not saved: disk full");
    log::error("app", "x");
    log::debug("app", "not shown unless asked for");
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string want =
        "morvalen[ssh] warn: host key of example.org not saved: disk full\nmorvalen[app] error: x\n";
    // The debug line depends on the level in force during the run, so both outputs are accepted.
    EXPECT_EQ(out, log::enabled(log::Level::debug) ? want + "morvalen[app] debug: not shown unless asked for\n" : want);
}

}  // namespace
}  // namespace morvalen
