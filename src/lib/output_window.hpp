// Paces each session's output to what its reader has taken: a session that has
// more than `limit` bytes out and not yet acknowledged waits before it sends more.
// A reader that stays silent for `stall` lets the session go on anyway, so a lost
// acknowledgement slows a session down but never stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvalen {

class OutputWindow {
public:
    OutputWindow(std::size_t limit, std::chrono::milliseconds stall) : limit_(limit), stall_(stall) {}

    // The session's thread, before it sends `bytes`; may block.
    void reserve(std::string_view session_id, std::size_t bytes);
    // The reader has taken `bytes` of the session's output.
    void acknowledge(std::string_view session_id, std::size_t bytes);
    // The session ended: forget it.
    void forget(std::string_view session_id);
    // The reader started over (a new page): nothing is out any more.
    void reset();

    std::size_t outstanding(std::string_view session_id) const;

private:
    const std::size_t limit_;
    const std::chrono::milliseconds stall_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::unordered_map<std::string, std::size_t> out_;
};

}  // namespace morvalen
