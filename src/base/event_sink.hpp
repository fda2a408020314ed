// EventSink: where the back end's events to the page leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvalen {

// Implementations must accept calls from any thread and keep the order of the
// calls of one thread. The window host posts to the GTK loop; tests collect.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload is compact JSON text.
    virtual void emit(std::string_view event, std::string payload) = 0;
    // Called by a session's thread before it emits `bytes` of output, and once it
    // has ended. A sink that paces output to its reader may block the first.
    virtual void before_output(std::string_view /*session_id*/, std::size_t /*bytes*/) {}
    // The same for a session loop that must never wait: true when `bytes` may go
    // now. Otherwise false, and the sink writes once to `wake_fd` (an eventfd) when
    // they may; the caller asks again then, or after `retry_ms` at the latest.
    virtual bool try_output(std::string_view session_id, std::size_t bytes, int /*wake_fd*/, int& /*retry_ms*/) {
        before_output(session_id, bytes);
        return true;
    }
    virtual void output_ended(std::string_view /*session_id*/) {}
    // Session output on its way as "ssh-data": a sink that queues may keep the bytes and
    // join them with the same session's output still waiting. False: the caller emits it.
    virtual bool queue_output(std::string_view /*session_id*/, std::span<const std::uint8_t> /*bytes*/) {
        return false;
    }
};

}  // namespace morvalen
