#include "lib/output_window.hpp"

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
        EXPECT_TRUE(s.returns_within(5s));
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
        EXPECT_TRUE(a.returns_within(5s));
        EXPECT_FALSE(b.returns_within(30ms));
        w.reset();
        EXPECT_TRUE(b.returns_within(5s));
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
