// The session registry and its queues on Windows, where an event object wakes the receiver.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "session/manager.hpp"
#include "session/queue.hpp"

using namespace morvalen::session;

// Four senders share one queue. Order is promised per sender only, so the receiver keeps a
// separate counter for each and lets their items mix freely.
TEST(WindowsSessionQueue, OrderAcrossThreadsAndTheEnd) {
    auto [tx, rx] = make_session_queue();
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t, s = tx] {
            for (int i = 0; i < kEach; ++i)
                s.send(Data{{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i & 0xFF),
                             static_cast<std::uint8_t>(i >> 8)}});
        });
    }
    // The queue ends once no sender is left. With this copy alive, the last recv_for would sit out
    // its 20 seconds and ended() would stay false.
    tx = SessionSender();  // only the threads' copies remain
    int next[kThreads] = {};
    int got = 0;
    while (auto c = rx.recv_for(20000)) {
        const auto& b = std::get<Data>(*c).bytes;
        // The bytes are the sender, then the low and high half of its counter: 1999 is sent as
        // 0xCF and 0x07 and put together again as 1999.
        ASSERT_EQ(b[1] | (b[2] << 8), next[b[0]]) << "per sender, in the order sent";
        ++next[b[0]];
        ++got;
    }
    for (auto& s : senders) s.join();
    // Drain whatever arrived after the last wait, then the queue has ended.
    while (auto c = rx.recv_for(20000)) ++got;
    EXPECT_EQ(got, kThreads * kEach);
    EXPECT_TRUE(rx.ended());
}

TEST(WindowsSessionQueue, WakeEventTimeoutAndRegistry) {
    auto [tx, rx] = make_session_queue();
    ASSERT_NE(rx.wake_handle(), nullptr);
    // A zero timeout only looks at the event without waiting: unset while the queue is empty, set
    // after the send below.
    EXPECT_EQ(WaitForSingleObject(rx.wake_handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(rx.recv_for(50)) << "nothing queued: a timeout";
    EXPECT_FALSE(rx.ended());

    SessionManager manager;
    manager.register_session("id", tx);
    ASSERT_TRUE(manager.send("id", {1, 2}));
    EXPECT_EQ(WaitForSingleObject(rx.wake_handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // 65616 is 65536 + 80, so a width cut to 16 bits would arrive as 80.
    ASSERT_TRUE(manager.resize("id", 65616, 24));
    EXPECT_EQ(manager.send("other", {1}).error().text, "no such session");
    // Takes the session out of the registry and queues a Close behind the data and the resize,
    // which are still delivered first.
    manager.disconnect("id");
    EXPECT_EQ(manager.size(), 0u);
    auto d = rx.recv();
    ASSERT_TRUE(d && std::holds_alternative<Data>(*d));
    auto r = rx.recv();
    ASSERT_TRUE(r && std::holds_alternative<Resize>(*r));
    EXPECT_EQ(std::get<Resize>(*r).cols, 65616u);
    auto c = rx.recv();
    ASSERT_TRUE(c && std::holds_alternative<Close>(*c));
    tx = SessionSender();
    EXPECT_FALSE(rx.recv_for(20000));
    EXPECT_TRUE(rx.ended());
}
