#include "session/output_window.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace morvalen;
using namespace std::chrono_literals;

namespace {

// Runs reserve on its own thread and tells whether it has returned.
struct Sender {
    std::atomic<bool> done{false};
    std::thread thread;
    Sender(OutputWindow& w, const char* id, std::size_t n)
        : thread([&w, id, n, this] {
              w.reserve(id, n);
              done = true;
          }) {}
    ~Sender() { thread.join(); }
    bool returns_within(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return done;
    }
};

}  // namespace

TEST(OutputWindow, SessionWaitsOnlyWhileItsOwnOutputIsOverTheLimit) {
    OutputWindow w(100, 10s);
    w.reserve("a", 60);
    w.reserve("a", 60);  // under the limit when it asked: goes at once
    EXPECT_EQ(w.outstanding("a"), 120u);
    w.reserve("b", 500);  // another session is not held back by "a"
    {
        Sender s(w, "a", 10);
        EXPECT_FALSE(s.returns_within(50ms));
        w.acknowledge("b", 500);  // progress of another session frees nothing
        EXPECT_FALSE(s.returns_within(50ms));
        w.acknowledge("a", 30);
        EXPECT_TRUE(s.returns_within(30s));
    }
    EXPECT_EQ(w.outstanding("a"), 100u);
    w.acknowledge("a", 1000);  // more than was out counts as all of it
    EXPECT_EQ(w.outstanding("a"), 0u);
    w.acknowledge("gone", 5);  // unknown sessions are ignored
    EXPECT_EQ(w.outstanding("gone"), 0u);
}

TEST(OutputWindow, EndAndRestartFreeWaitingSessions) {
    OutputWindow w(10, 10s);
    w.reserve("a", 50);
    w.reserve("b", 50);
    {
        Sender a(w, "a", 1);
        Sender b(w, "b", 1);
        EXPECT_FALSE(a.returns_within(30ms));
        w.forget("a");
        EXPECT_TRUE(a.returns_within(30s));
        EXPECT_FALSE(b.returns_within(30ms));
        w.reset();
        EXPECT_TRUE(b.returns_within(30s));
    }
    EXPECT_EQ(w.outstanding("b"), 1u);
}

TEST(OutputWindow, SilentReaderOnlySlowsTheSessionDown) {
    OutputWindow w(10, 100ms);
    w.reserve("a", 50);
    const auto start = std::chrono::steady_clock::now();
    w.reserve("a", 50);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 90ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(w.outstanding("a"), 100u);
}

TEST(OutputWindow, NonBlockingReserveWakesItsLoopOnProgressOrStall) {
    OutputWindow w(100, 150ms);
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto woken = [&] {
        std::uint64_t v = 0;
        return ::read(fd, &v, sizeof v) == sizeof v;
    };
    int retry = -1;
    EXPECT_TRUE(w.try_reserve("a", 60, fd, retry));
    EXPECT_TRUE(w.try_reserve("a", 60, fd, retry));
    EXPECT_FALSE(w.try_reserve("a", 10, fd, retry));
    EXPECT_GT(retry, 0);
    EXPECT_LE(retry, 151);
    EXPECT_FALSE(woken());
    w.acknowledge("b", 10);  // another session's progress wakes nobody here
    EXPECT_FALSE(woken());
    w.acknowledge("a", 30);
    EXPECT_TRUE(woken());
    EXPECT_TRUE(w.try_reserve("a", 10, fd, retry));
    EXPECT_EQ(w.outstanding("a"), 100u);

    // A silent reader: after the stall the bytes go all the same.
    EXPECT_FALSE(w.try_reserve("a", 10, fd, retry));
    std::this_thread::sleep_for(std::chrono::milliseconds(retry));
    EXPECT_TRUE(w.try_reserve("a", 10, fd, retry));

    // The session's end wakes its loop, and so does a new page.
    EXPECT_FALSE(w.try_reserve("a", 10, fd, retry));
    w.forget("a");
    EXPECT_TRUE(woken());
    w.try_reserve("c", 200, fd, retry);
    EXPECT_FALSE(w.try_reserve("c", 1, fd, retry));
    w.reset();
    EXPECT_TRUE(woken());
    ::close(fd);
}

TEST(OutputWindow, ReaderPacedWindowIsWhatTheReaderTakesInItsLatency) {
    constexpr std::size_t kLimit = 1 << 20;
    OutputWindow w(kLimit, 10s, OutputWindow::ReaderPaced{64 * 1024, 200ms});
    EXPECT_EQ(w.window("a"), kLimit);  // nothing known yet
    // A slow reader, kept busy: about 100 KB every 50 ms, 2 MB/s at most.
    w.reserve("a", 2 * kLimit);
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(50ms);
        w.acknowledge("a", 100'000);
    }
    EXPECT_LE(w.window("a"), 450'000u);
    EXPECT_GE(w.window("a"), 64u * 1024);
    // A fast one opens the window up to the limit again.
    int retry = 0;
    std::this_thread::sleep_for(50ms);
    w.acknowledge("a", 2 * kLimit);
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(w.try_reserve("a", kLimit, -1, retry));
        std::this_thread::sleep_for(5ms);
        w.acknowledge("a", kLimit);
    }
    EXPECT_EQ(w.window("a"), kLimit);
}

TEST(OutputWindow, ReaderThatWaitedOnceKeepsItsWindow) {
    constexpr std::size_t kLimit = 8 << 20;
    OutputWindow w(kLimit, 10s, OutputWindow::ReaderPaced{64 * 1024, 200ms});
    // Kept busy at about 10 MB/s: 200 KB every 20 ms.
    w.reserve("a", kLimit);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(20ms);
        w.acknowledge("a", 200'000);
    }
    const std::size_t before = w.window("a");
    // Then a little after a long wait for output still on its way to it.
    std::this_thread::sleep_for(100ms);
    w.acknowledge("a", 10'000);
    EXPECT_GE(w.window("a"), before * 85 / 100);
}
