// The main-loop event queue: events from any thread reach the page on the GTK loop in
// order, session output joined and paced by the page's acknowledgements.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_sink.hpp"
#include "session/output_window.hpp"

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

// Queues events from any thread and hands them to the page on the main loop, in order.
class MainLoopSink : public EventSink {
public:
    using Deliver = std::function<void(std::vector<QueuedEvent>)>;
    explicit MainLoopSink(Deliver deliver) : deliver_(std::move(deliver)) {}

    // A session may have this much output on its way to the page, or being parsed by
    // its terminal, before it waits: a flood in one pane then never buries the page
    // (or another pane's echo) under a backlog. The window is what the page parses
    // in the paced latency at the rate it showed lately, so an interrupted flood's
    // prompt shows that soon after the output already in flight. The limit is three of
    // a flooding pane's writes (4 MiB each): one its terminal parses, the next waiting in
    // the page, and room for the session to read on meanwhile, so that the terminal
    // never waits for the way back of an acknowledgement.
    static constexpr std::size_t kOutputWindow = 12 * 1024 * 1024;
    static constexpr OutputWindow::ReaderPaced kOutputPaced{64 * 1024, std::chrono::milliseconds(350)};
    static constexpr std::chrono::milliseconds kOutputStall{1000};

    void before_output(std::string_view session_id, std::size_t bytes) override { window_.reserve(session_id, bytes); }
    bool try_output(std::string_view session_id, std::size_t bytes, int wake_fd, int& retry_ms) override {
        return window_.try_reserve(session_id, bytes, wake_fd, retry_ms);
    }
    void output_ended(std::string_view session_id) override { window_.forget(session_id); }
    void acknowledge(std::string_view session_id, std::size_t bytes) { window_.acknowledge(session_id, bytes); }
    // Main thread. While the page has kCallsOut calls of ours to run, what comes in waits
    // in the queue and goes with the next call, a session's output joined: a flood reaches
    // a busy page in a few large calls instead of many small ones, while a lone event (an
    // echo) goes at once. The second call is on its way while the page runs the first, so
    // a page that is busy parsing has its next output at hand when it is done.
    static constexpr unsigned kCallsOut = 2;
    // A call carries about this much output (a flooding pane's write): a flood's first
    // call then reaches the page while the rest of the window follows in the next.
    static constexpr std::size_t kCallOutput = 4 * 1024 * 1024;
    unsigned call_started() {
        ++calls_;
        return generation_;
    }
    void call_done(unsigned generation);
    // A new page: nothing is out any more, and the old page's calls are not waited for.
    void page_restarted();

    void emit(std::string_view event, std::string payload) override;
    // Joins the bytes to the session's last output in the queue unless another kind of
    // event came after it, or it holds a call's worth: every session's output and its
    // other events keep their order.
    bool queue_output(std::string_view session_id, std::span<const std::uint8_t> bytes) override;

private:
    template <typename F>
    void push(F&& add);
    void flush();

    Deliver deliver_;
    OutputWindow window_{kOutputWindow, kOutputStall, kOutputPaced};
    std::mutex mu_;
    std::deque<QueuedEvent> queue_;
    bool scheduled_ = false;
    // Main thread only.
    unsigned calls_ = 0;
    unsigned generation_ = 0;
    bool held_ = false;
};

// One call of events to the page, for its completion. A completion that comes after its
// host is gone (its cancellable cancelled) touches nothing.
struct EmitCall {
    MainLoopSink* sink;
    unsigned generation;
};
// The completion of a call of events: takes its EmitCall and tells the sink.
void on_emitted(GObject* view, GAsyncResult* result, gpointer call);

}  // namespace morvalen::host
