/*
 * Drives the session commands, the session manager and the queue that carries commands to a
 * session. A test makes a queue, registers its sender under an id and keeps the receiver, so that
 * what was sent can be read back as Data, Resize or Close. The end of a session shows through
 * ownership: a receiver reports it once no sender is left and the queue is drained, and a send
 * fails once the receiver is gone. Whether a sender is moved or copied into the manager therefore
 * matters.
 */
#include "session/manager.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/base64.hpp"
#include "session/events.hpp"
#include "session/flow_limits.hpp"
#include "session/output_flow.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using namespace morvalen::session;
using morvalen::testing::TestApp;

namespace {

std::vector<std::uint8_t> data_of(const SessionCommand& c) { return std::get<Data>(c).bytes; }

}  // namespace

TEST(SessionCommands, ErrorsAndReplies) {
    TestApp t;
    auto [tx, rx] = make_session_queue();
    // Moved, not copied: the manager then holds the last sender, and the disconnect below can end
    // the queue.
    t.app.sessions->register_session("live", std::move(tx));
    auto [dead_tx, dead_rx] = make_session_queue();
    // The id stays registered while its receiver is destroyed next, so a send finds the session
    // but nobody to take the command: session closed, not no such session.
    t.app.sessions->register_session("finished", dead_tx);
    { auto gone = std::move(dead_rx); }

    struct Case {
        std::string_view name, command;
        json args;
        bool ok;
        std::string want;
    };
    // The rows run in order, and those for live share one queue. The refused ones leave nothing in
    // it, so resize zero and empty b64 are the two commands read back below.
    const Case cases[] = {
        {"unknown id", "ssh_send", {{"sessionId", "nope"}, {"b64", "YQ=="}}, false, "no such session"},
        {"bad base64 before lookup",
         "ssh_send",
         {{"sessionId", "nope"}, {"b64", "YQ"}},
         false,
         "bad base64: Invalid padding"},
        {"bad symbol",
         "ssh_send",
         {{"sessionId", "live"}, {"b64", "Y*=="}},
         false,
         "bad base64: Invalid symbol 42, offset 1."},
        {"finished session", "ssh_send", {{"sessionId", "finished"}, {"b64", "YQ=="}}, false, "session closed"},
        {"resize unknown", "ssh_resize", {{"sessionId", "nope"}, {"cols", 1}, {"rows", 1}}, false, "no such session"},
        {"resize zero", "ssh_resize", {{"sessionId", "live"}, {"cols", 0}, {"rows", 0}}, true, "null"},
        {"empty b64", "ssh_send", {{"sessionId", "live"}, {"b64", ""}}, true, "null"},
        {"disconnect unknown", "ssh_disconnect", {{"sessionId", "nope"}}, true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = t.call(c.command, c.args);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, c.want);
    }
    ASSERT_TRUE(std::holds_alternative<Resize>(*rx.try_recv()));
    EXPECT_TRUE(data_of(*rx.try_recv()).empty());

    EXPECT_TRUE(t.call("ssh_disconnect", {{"sessionId", "live"}}).ok);
    EXPECT_TRUE(std::holds_alternative<Close>(*rx.try_recv()));
    EXPECT_TRUE(rx.ended());
    // The id is forgotten at the disconnect, so a send now fails, but a second disconnect still
    // succeeds.
    EXPECT_EQ(t.call("ssh_send", {{"sessionId", "live"}, {"b64", ""}}).text, "no such session");
    EXPECT_TRUE(t.call("ssh_disconnect", {{"sessionId", "live"}}).ok);
}

TEST(SessionCommands, DisconnectFreesASessionWaitingForItsReader) {
    // A reader that never takes or acknowledges anything.
    struct Silent : OutputReader {
        void output_waiting() override {}
    } silent;
    TestApp t;
    // Its silence would let the session go on after this long.
    t.app.output = std::make_shared<OutputFlow>(t.app.events, std::chrono::seconds(60));
    // The flow is given a pointer, so silent has to outlive it; it is declared before t and is
    // destroyed after it.
    t.app.output->attach(&silent);
    auto [tx, rx] = make_session_queue();
    t.app.sessions->register_session("live", std::move(tx));
    const std::vector<std::uint8_t> bytes(flow::kWindowMax, 'x');
    auto sender = std::async(std::launch::async, [&] {
        t.app.output->put("live", bytes);
        t.app.output->put("live", bytes);  // waits: nothing was acknowledged
    });
    EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(t.call("ssh_disconnect", {{"sessionId", "live"}}).ok);
    // 30 s is shorter than the 60 s after which silence would free the sender anyway, so a ready
    // result comes from the disconnect.
    EXPECT_EQ(sender.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(SessionManager, ReRegisteringReplacesTheSenderAndEndsTheOldQueue) {
    SessionManager m;
    auto [a_tx, a_rx] = make_session_queue();
    auto [b_tx, b_rx] = make_session_queue();
    m.register_session("id", std::move(a_tx));
    m.register_session("id", std::move(b_tx));
    EXPECT_TRUE(a_rx.ended());
    ASSERT_TRUE(m.send("id", {1}));
    EXPECT_FALSE(a_rx.try_recv());
    EXPECT_EQ(data_of(*b_rx.try_recv()), std::vector<std::uint8_t>{1});
}

// Keystrokes must reach the session in the order the page sent them, however
// many pool threads there are.
TEST(SessionCommands, BackToBackSendsKeepTheirOrder) {
    TestApp t;
    for (int round = 0; round < 20; ++round) {
        auto [tx, rx] = make_session_queue();
        t.app.sessions->register_session("s", tx);
        constexpr int kSends = 3000;
        std::atomic<int> replies{0};
        for (int i = 0; i < kSends; ++i) {
            std::string payload = std::to_string(i);
            t.dispatcher.call("ssh_send", {{"sessionId", "s"}, {"b64", base64_encode(payload)}}, [&](Result<json> r) {
                EXPECT_TRUE(r);
                ++replies;
            });
        }
        // Payload i is the number i in decimal, so a swapped or lost send shows at the first place
        // it differs.
        for (int i = 0; i < kSends; ++i) {
            auto c = rx.recv_for(5000);
            ASSERT_TRUE(c);
            auto bytes = data_of(*c);
            ASSERT_EQ(std::string(bytes.begin(), bytes.end()), std::to_string(i));
        }
        EXPECT_EQ(replies.load(), kSends);
    }
}

TEST(SessionEvents, PayloadsAreExact) {
    struct Case {
        std::string bytes, want;
    };
    // 1, 2 and 3 bytes end in two, one and no padding signs; 4 bytes start a second group. The
    // quote in the id must come out escaped.
    const Case cases[] = {
        {"a", R"({"sessionId":"id\"1","b64":"YQ=="})"},
        {"ab", R"({"sessionId":"id\"1","b64":"YWI="})"},
        {"abc", R"({"sessionId":"id\"1","b64":"YWJj"})"},
        {"abcd", R"({"sessionId":"id\"1","b64":"YWJjZA=="})"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> b(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(ssh_data_payload("id\"1", b), c.want);
    }
    morvalen::testing::CollectingSink sink;
    EventSink* events = &sink;
    OutputFlow(events).end("s1", "eof");
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "ssh-closed");
    EXPECT_EQ(sink.events()[0].payload, R"({"sessionId":"s1","reason":"eof"})");
}

TEST(SessionQueue, ReceiverSeesTheEndOnlyAfterDrainingAndSenderSeesAGoneReceiver) {
    auto [tx, rx] = make_session_queue();
    ASSERT_TRUE(tx.send(Data{{7}}));
    { auto drop = std::move(tx); }
    EXPECT_FALSE(rx.ended());
    EXPECT_TRUE(rx.recv());
    // The queue is empty and has no sender left, so recv returns nothing in place of waiting.
    EXPECT_FALSE(rx.recv());
    EXPECT_TRUE(rx.ended());

    auto [tx2, rx2] = make_session_queue();
    { auto drop = std::move(rx2); }
    EXPECT_FALSE(tx2.send(Close{}));
}
