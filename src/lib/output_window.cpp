/*
 * Keeps a count of unacknowledged bytes per session in one map under one mutex. reserve waits
 * while its session's count is at the limit; acknowledge, forget and reset change the map and then
 * wake the waiters.
 */
#include "lib/output_window.hpp"

#include <algorithm>

namespace morvalen {

void OutputWindow::reserve(std::string_view session_id, std::size_t bytes) {
    const std::string id(session_id);
    std::unique_lock lock(mu_);
    // Any acknowledgement is progress: the wait starts again after each one.
    for (;;) {
        const auto it = out_.find(id);
        const std::size_t before = it == out_.end() ? 0 : it->second;
        // Only bytes already out are tested, so one reservation may pass the limit: with limit 100
        // and 99 out, reserving 50 leaves 149.
        if (before < limit_) break;
        const bool moved = cv_.wait_for(lock, stall_, [&] {
            const auto now = out_.find(id);
            return now == out_.end() || now->second < before;
        });
        if (!moved) break;
    }
    out_[id] += bytes;
}

void OutputWindow::acknowledge(std::string_view session_id, std::size_t bytes) {
    {
        std::lock_guard lock(mu_);
        const auto it = out_.find(std::string(session_id));
        if (it == out_.end()) return;
        // Clamped, so an acknowledgement larger than the count cannot wrap it around.
        it->second -= std::min(it->second, bytes);
    }
    cv_.notify_all();
}

void OutputWindow::forget(std::string_view session_id) {
    {
        std::lock_guard lock(mu_);
        out_.erase(std::string(session_id));
    }
    cv_.notify_all();
}

void OutputWindow::reset() {
    {
        std::lock_guard lock(mu_);
        out_.clear();
    }
    cv_.notify_all();
}

std::size_t OutputWindow::outstanding(std::string_view session_id) const {
    std::lock_guard lock(mu_);
    const auto it = out_.find(std::string(session_id));
    return it == out_.end() ? 0 : it->second;
}

}  // namespace morvalen
