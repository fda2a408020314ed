// Paces each session's output to what its reader has taken: a session that has
// more than its window out and not yet acknowledged waits before it sends more.
// A reader that stays silent for `stall` lets the session go on anyway, so a lost
// acknowledgement slows a session down but never stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvalen {

class OutputWindow {
public:
    using Clock = std::chrono::steady_clock;

    // Sizes a session's window by how fast its reader takes the output: what it
    // acknowledges in `latency`, never less than `min` nor more than the limit.
    // Output in flight then costs the reader about `latency` to catch up with,
    // whether it is fast or slow (an interrupted flood's prompt shows that soon).
    struct ReaderPaced {
        std::size_t min;
        std::chrono::milliseconds latency;
    };

    OutputWindow(std::size_t limit, std::chrono::milliseconds stall, std::optional<ReaderPaced> paced = {})
        : limit_(limit), stall_(stall), paced_(paced) {}

    // The session's thread, before it sends `bytes`; may block.
    void reserve(std::string_view session_id, std::size_t bytes);
    // The same without waiting: true when `bytes` may go now (they count as out).
    // Otherwise false; one write to `wake_fd` (an eventfd) tells when to ask again,
    // and `retry_ms` when to ask at the latest (the silent reader's stall).
    bool try_reserve(std::string_view session_id, std::size_t bytes, int wake_fd, int& retry_ms);
    // The reader has taken `bytes` of the session's output.
    void acknowledge(std::string_view session_id, std::size_t bytes);
    // The session ended: forget it.
    void forget(std::string_view session_id);
    // The reader started over (a new page): nothing is out any more.
    void reset();

    std::size_t outstanding(std::string_view session_id) const;
    // The session's window now.
    std::size_t window(std::string_view session_id) const;

private:
    struct Session {
        std::size_t out = 0;
        double rate = 0;  // bytes per second the reader took lately; 0 before it is known
        Clock::time_point last_ack{};
        bool waiting = false;  // try_reserve refused; the stall counts from wait_start
        Clock::time_point wait_start{};
        int wake_fd = -1;
    };
    std::size_t window_of(const Session& s) const;
    static void wake(Session& s);

    const std::size_t limit_;
    const std::chrono::milliseconds stall_;
    const std::optional<ReaderPaced> paced_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::unordered_map<std::string, Session> out_;
};

}  // namespace morvalen
