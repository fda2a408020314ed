/*
 * Looks a session's sender up by id and puts commands on its queue. Data and Resize go through
 * queue(), which holds mu_ while it sends, so the session queue's own lock is taken inside mu_.
 * Both ways to disconnect take the sender out of the map and send Close before that sender is
 * released.
 */
#include "session/manager.hpp"

namespace morvalen::session {

void SessionManager::register_session(std::string id, SessionSender sender) {
    SessionSender old;
    {
        std::lock_guard lock(mu_);
        // A new id gets an empty slot here; a known id gives up its old sender without a Close
        // being sent.
        auto& slot = sessions_[std::move(id)];
        old = std::move(slot);
        slot = std::move(sender);
    }
    // old is released here, outside the lock.
}

Result<void> SessionManager::queue(std::string_view id, SessionCommand command) {
    std::lock_guard lock(mu_);
    const auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return err("no such session");
    if (!it->second.send(std::move(command))) return err("session closed");
    return {};
}

Result<void> SessionManager::send(std::string_view id, std::vector<std::uint8_t> bytes) {
    return queue(id, Data{std::move(bytes)});
}

Result<void> SessionManager::resize(std::string_view id, std::uint32_t cols, std::uint32_t rows) {
    return queue(id, Resize{cols, rows});
}

void SessionManager::disconnect(std::string_view id) {
    // Declared before the lock, so the sender is destroyed after mu_ is released.
    SessionSender removed;
    {
        std::lock_guard lock(mu_);
        const auto it = sessions_.find(std::string(id));
        if (it == sessions_.end()) return;
        removed = std::move(it->second);
        sessions_.erase(it);
        removed.send(Close{});
    }
}

std::vector<std::string> SessionManager::disconnect_all() {
    std::unordered_map<std::string, SessionSender> removed;
    {
        std::lock_guard lock(mu_);
        // A session registered after this swap stays connected.
        removed.swap(sessions_);
    }
    std::vector<std::string> ids;
    for (auto& [id, sender] : removed) {
        sender.send(Close{});
        ids.push_back(id);
    }
    return ids;
}

std::size_t SessionManager::size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
}

}  // namespace morvalen::session
