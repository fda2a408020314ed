/*
 * Checks how session output is handed to a reader in calls. put and end queue items, the reader is
 * told that something waits, take hands out a call with a ticket, and call_done gives that ticket
 * back so that another call may go out. With no reader attached, output goes to the event sink at
 * once. The tests call the flow from one thread, so the notices and the content of a call can be
 * stated exactly.
 */
#include "session/output_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/collecting_sink.hpp"

using namespace morvalen;
using namespace morvalen::session;

namespace {

struct CountingReader : OutputReader {
    std::atomic<int> told{0};
    void output_waiting() override { ++told; }
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Writes one call as text: an item gives its byte count, or its reason when it ends a session, as
// in "a 8;b closed eof;".
std::string describe(const OutputCall& call) {
    std::string out;
    for (const auto& item : call.items) {
        out += item.session + (item.closed ? " closed " + *item.closed : " " + std::to_string(item.bytes.size()));
        out += ";";
    }
    return out;
}

TEST(OutputFlow, JoinsASessionsWaitingOutputKeepsItsEndLastAndCutsCallsAtTheirSize) {
    morvalen::testing::CollectingSink sink;
    EventSink* events = &sink;
    OutputFlow flow(events);
    CountingReader reader;
    flow.attach(&reader);

    flow.put("a", bytes_of("12345"));
    flow.put("b", bytes_of("xy"));
    flow.put("a", bytes_of("678"));
    flow.end("b", "eof");
    EXPECT_EQ(reader.told, 1);  // once until the queue is found empty
    auto call = flow.take();
    ASSERT_TRUE(call);
    // The 5 and 3 bytes of a are joined to 8 in a's first place, although b came between them.
    EXPECT_EQ(describe(*call), "a 8;b 2;b closed eof;");
    flow.call_done(call->ticket);
    EXPECT_EQ(std::string(call->items[0].bytes.begin(), call->items[0].bytes.end()), "12345678");
    EXPECT_FALSE(flow.take());

    // A call's worth is not joined to, and a call ends once it holds that much.
    const std::vector<std::uint8_t> big(flow::kCallOutput, 'z');
    flow.put("a", big);
    flow.put("a", bytes_of("!"));
    flow.put("c", bytes_of("c"));
    // Three puts, one more notice: the empty take above made the reader due to be told again.
    EXPECT_EQ(reader.told, 2);
    call = flow.take();
    ASSERT_TRUE(call);
    EXPECT_EQ(describe(*call), "a " + std::to_string(flow::kCallOutput) + ";");
    flow.call_done(call->ticket);
    call = flow.take();
    ASSERT_TRUE(call);
    EXPECT_EQ(describe(*call), "a 1;c 1;");
    EXPECT_TRUE(sink.events().empty());  // a reader is attached: nothing went to the sink
}

TEST(OutputFlow, AtMostSoManyCallsAreOutAndTheReaderIsToldWhenOneIsDone) {
    morvalen::testing::CollectingSink sink;
    EventSink* events = &sink;
    OutputFlow flow(events);
    CountingReader reader;
    flow.attach(&reader);
    std::vector<unsigned> tickets;
    for (unsigned i = 0; i < flow::kCallsOut; ++i) {
        flow.put("a", bytes_of("x"));
        auto call = flow.take();
        ASSERT_TRUE(call);
        tickets.push_back(call->ticket);
    }
    flow.put("a", bytes_of("held"));
    const int told = reader.told;
    // kCallsOut calls are not done yet, so nothing goes out although "held" is waiting.
    EXPECT_FALSE(flow.take());
    flow.call_done(tickets[0]);
    EXPECT_EQ(reader.told, told + 1);
    auto call = flow.take();
    ASSERT_TRUE(call);
    EXPECT_EQ(describe(*call), "a 4;");

    // A new page awaits none of the old page's calls; what was held goes to it.
    flow.put("a", bytes_of("after"));
    EXPECT_EQ(reader.told, told + 2);
    // The call just taken used the freed place, so the limit is reached again until restart
    // forgets the old tickets.
    EXPECT_FALSE(flow.take());
    flow.restart();
    EXPECT_EQ(reader.told, told + 3);
    call = flow.take();
    ASSERT_TRUE(call);
    flow.call_done(tickets[1]);  // the old page's: counts for nothing
    EXPECT_EQ(describe(*call), "a 5;");
}

TEST(OutputFlow, WithoutAReaderOutputAndEndGoStraightToTheSink) {
    morvalen::testing::CollectingSink sink;
    EventSink* events = &sink;
    OutputFlow flow(events);
    flow.put("s", bytes_of("ab"));
    int retry_ms = 0;
    EXPECT_TRUE(flow.try_put("s", bytes_of("c"), -1, retry_ms));
    flow.end("s", "closed");
    const auto ev = sink.events();
    // "ab" and "c" stay separate events: without a reader nothing is held back, so nothing is
    // joined.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "ssh-data");
    EXPECT_EQ(ev[0].payload, R"({"sessionId":"s","b64":"YWI="})");
    EXPECT_EQ(ev[2].name, "ssh-closed");
    EXPECT_EQ(ev[2].payload, R"({"sessionId":"s","reason":"closed"})");
}

}  // namespace
