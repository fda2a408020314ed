// OutputFlow: the one road of session output, SSH and local alike, from the session's
// thread to the page. It paces each session by the page's acknowledgements (window),
// joins a session's output that waits into one event, and hands it to the host in calls
// of a bounded size, a bounded number at a time. The limits are in flow_limits.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "session/flow_limits.hpp"
#include "session/output_window.hpp"

namespace morvalen::session {

// The host's side: told that output waits to be taken.
class OutputReader {
public:
    virtual ~OutputReader() = default;
    // Any thread; once, until take() has found the queue empty or been let again.
    virtual void output_waiting() = 0;
};

// One event for the page: "ssh-data" with bytes, or "ssh-closed" with its reason.
struct OutputItem {
    std::string session;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> closed;
};

struct OutputCall {
    std::vector<OutputItem> items;
    unsigned ticket = 0;  // for call_done
};

class OutputFlow {
public:
    // Until a reader attaches, output goes at once to *events (the App's sink as it is
    // at each event) as "ssh-data" and "ssh-closed", unpaced.
    // `stall` is the window's (tests lengthen it).
    explicit OutputFlow(EventSink* const& events, std::chrono::milliseconds stall = flow::kWindowStall);
    OutputFlow(const OutputFlow&) = delete;
    OutputFlow& operator=(const OutputFlow&) = delete;

    // From now on output waits for `reader` to take it, paced by its acknowledgements;
    // none: it goes to the sink again.
    void attach(OutputReader* reader) { reader_.store(reader); }

    // --- the session's thread ---
    // Hands over output; waits while the session has its window out.
    void put(std::string_view session_id, std::span<const std::uint8_t> bytes);
    // For a loop that must never wait: true when the bytes were taken. Otherwise false;
    // one write to `wake_fd` (an eventfd) tells when to offer them again, and `retry_ms`
    // when at the latest.
    bool try_put(std::string_view session_id, std::span<const std::uint8_t> bytes, int wake_fd, int& retry_ms);
    // Once, at the session's end: "ssh-closed" follows its output.
    void end(std::string_view session_id, std::string_view reason);

    // Any thread: nobody reads the session's output any more; a thread waiting to send
    // more goes on to its end.
    void forget(std::string_view session_id);

    // --- the reader (one thread: the host's main loop) ---
    // The next call's events, in order, each session's waiting output joined, up to
    // about kCallOutput bytes. None when nothing waits or kCallsOut calls are out; in
    // the second case output_waiting() comes again once a call is done.
    std::optional<OutputCall> take();
    // The page has run the call.
    void call_done(unsigned ticket);
    // The page's terminals took `bytes` of the session's output.
    void acknowledge(std::string_view session_id, std::size_t bytes);
    // A new page: nothing is out any more, and the old page's calls are not waited for.
    void restart();

    // For tests: output out and not acknowledged, and the session's window.
    std::size_t outstanding(std::string_view session_id) const { return window_.outstanding(session_id); }

private:
    void queue(OutputItem item);
    void signal();

    EventSink* const& events_;
    std::atomic<OutputReader*> reader_{nullptr};
    OutputWindow window_;
    std::mutex mu_;
    std::deque<OutputItem> queue_;
    bool signalled_ = false;  // the reader was told and has not yet found the queue empty
    // The reader's thread only.
    unsigned calls_ = 0;
    unsigned generation_ = 0;
    bool held_ = false;
};

}  // namespace morvalen::session
