// SessionManager: session id -> sending end of that session's input queue.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "session/queue.hpp"

namespace morvalen::session {

// Any thread. The lock is held only to insert, look up or remove; queueing never waits.
class SessionManager {
public:
    void register_session(std::string id, SessionSender sender);

    // "no such session" / "session closed".
    Result<void> send(std::string_view id, std::vector<std::uint8_t> bytes);
    Result<void> resize(std::string_view id, std::uint32_t cols, std::uint32_t rows);
    // Removes the entry and queues Close on it; never fails.
    void disconnect(std::string_view id);
    // Disconnects every session; their ids.
    std::vector<std::string> disconnect_all();

    std::size_t size() const;

private:
    Result<void> queue(std::string_view id, SessionCommand command);

    mutable std::mutex mu_;
    std::unordered_map<std::string, SessionSender> sessions_;
};

}  // namespace morvalen::session
