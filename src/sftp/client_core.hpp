// ClientCore: the SFTP client's protocol state, without a socket. Requests go in
// with a callback, bytes for the server come out; bytes from the server go in and
// complete the requests they answer; the clock goes in and expires late requests.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "sftp/packet.hpp"

namespace morvalen::sftp {

// Owned by one thread (the connection's I/O loop, or a test). Callbacks run inside
// receive, expire and shut, after the request has left the table.
class ClientCore {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void(Result<Reply>)>;
    using VersionCallback = std::function<void(Result<Version>)>;

    explicit ClientCore(std::chrono::milliseconds timeout = std::chrono::seconds(10)) : timeout_(timeout) {}

    // The version exchange: queues INIT; done gets the server's VERSION, or the failure.
    void start(Clock::time_point now, VersionCallback done);
    // Queues a request made by an encode_* function and gives it the next id.
    // A null callback ignores the answer. After shut, fails at once.
    void submit(Bytes packet, Callback done, Clock::time_point now);

    bool has_output() const { return !out_.empty(); }
    // The unsent bytes of the packet at the front of the queue.
    std::span<const std::uint8_t> output() const;
    void consume(std::size_t n);

    void receive(std::span<const std::uint8_t> bytes);
    // Fails every request whose deadline has passed with "Timeout".
    void expire(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;
    // The connection's reader stopped: every outstanding and later request fails with text.
    void shut(const std::string& text);
    bool is_shut() const { return shut_.has_value(); }
    std::size_t outstanding() const { return pending_.size() + (version_cb_ ? 1 : 0); }

private:
    struct Pending {
        Clock::time_point deadline;
        Callback done;
    };
    void complete(std::uint32_t id, Result<Reply> r);

    std::chrono::milliseconds timeout_;
    std::uint32_t next_id_ = 0;
    std::unordered_map<std::uint32_t, Pending> pending_;
    std::deque<std::pair<Clock::time_point, std::uint32_t>> by_deadline_;  // in submission order
    VersionCallback version_cb_;
    Clock::time_point version_deadline_;
    std::deque<Bytes> out_;
    std::size_t out_pos_ = 0;
    PacketSplitter in_;
    std::optional<std::string> shut_;
};

}  // namespace morvalen::sftp
