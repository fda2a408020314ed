// The main-loop event queue: events from any thread reach the page on the GTK loop in
// order; session output comes from its flow (session/output_flow.hpp).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "session/output_flow.hpp"

namespace morvalen::host {

bool on_main_thread();

// One event on its way to the page. Session output keeps its bytes until delivery, so
// that output of one session that waits in the queue travels as one event.
struct QueuedEvent {
    std::string name;
    std::string payload;
    std::string session;  // output only
    std::vector<std::uint8_t> bytes;
    bool output = false;
};

// Queues events from any thread and hands them to the page on the main loop, in order:
// what came in by the time the loop turns goes in one call. It also reads the sessions'
// output from its flow, on the main loop, after the page's own messages.
class MainLoopSink : public EventSink, public session::OutputReader {
public:
    // A call's events; for a call of session output, its ticket for the flow.
    using Deliver = std::function<void(std::vector<QueuedEvent>, std::optional<unsigned> ticket)>;
    explicit MainLoopSink(Deliver deliver) : deliver_(std::move(deliver)) {}

    void emit(std::string_view event, std::string payload) override;

    // Main thread, once: the page takes the sessions' output from `output` from now on.
    void read_output(session::OutputFlow& output);
    // Main thread: the page took `bytes` of the session's output; ran the call of `ticket`.
    void acknowledge(std::string_view session_id, std::size_t bytes);
    void call_done(unsigned ticket);
    // A new page, or none: nothing is out any more, and the old page's calls are not waited for.
    void page_restarted();

private:
    void output_waiting() override;
    void flush();
    void flush_output();

    Deliver deliver_;
    session::OutputFlow* output_ = nullptr;
    std::mutex mu_;
    std::deque<QueuedEvent> queue_;
    bool scheduled_ = false;
};

// One call of events to the page, for its completion: a call of session output tells the
// flow. A completion that comes after its host is gone (its cancellable cancelled)
// touches nothing.
struct EmitCall {
    MainLoopSink* sink;
    std::optional<unsigned> ticket;  // none for a call of other events
};
// The completion of a call of events: takes its EmitCall and tells the sink.
void on_emitted(GObject* view, GAsyncResult* result, gpointer call);

}  // namespace morvalen::host
