// The input queue of one terminal session: unbounded FIFO, many senders, one receiver.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace morvalen::session {

struct Data {
    std::vector<std::uint8_t> bytes;
};
struct Resize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};
struct Close {};

using SessionCommand = std::variant<Data, Resize, Close>;

namespace detail {
struct QueueState;
struct SenderCore;
}  // namespace detail

// The sending end. Copies share one end; the receiver sees the queue end when the
// last copy is gone. Sending never waits. Any thread.
class SessionSender {
public:
    SessionSender() = default;
    // false when the receiving end is gone (the command is dropped).
    bool send(SessionCommand command) const;
    explicit operator bool() const noexcept { return core_ != nullptr; }

private:
    friend std::pair<SessionSender, class SessionReceiver> make_session_queue();
    std::shared_ptr<detail::SenderCore> core_;
};

// The receiving end, owned by the session's loop.
class SessionReceiver {
public:
    SessionReceiver() = default;
    SessionReceiver(SessionReceiver&&) noexcept;
    SessionReceiver& operator=(SessionReceiver&&) noexcept;
    ~SessionReceiver();

#ifdef _WIN32
    // An event object that is set while commands wait or the queue has ended.
    void* wake_handle() const;
#else
    // A descriptor that is readable while commands wait or the queue has ended.
    int wake_fd() const;
#endif
    // Next command, or none when the queue is empty for now.
    std::optional<SessionCommand> try_recv();
    // True once every sender is gone and nothing is left to receive.
    bool ended() const;
    // Blocks until a command arrives (none: the queue has ended).
    std::optional<SessionCommand> recv();
    // As recv, giving up after timeout_ms (none and !ended(): timed out).
    std::optional<SessionCommand> recv_for(int timeout_ms);

private:
    friend std::pair<SessionSender, SessionReceiver> make_session_queue();
    std::shared_ptr<detail::QueueState> state_;
};

std::pair<SessionSender, SessionReceiver> make_session_queue();

}  // namespace morvalen::session
