/*
 * Counts, per session, the bytes sent and not yet acknowledged, and holds a sender back while that
 * count fills its window. reserve() blocks on cv_, while try_reserve() refuses and leaves a
 * descriptor for wake(). Acknowledgements lower the count, measure the reader's rate and release
 * both kinds of waiter. All of this state is guarded by mu_.
 */
#include "session/output_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace morvalen {

// Until a rate is known the full limit applies. With 350 ms latency, 2,000,000 bytes per second
// gives about 700,000 bytes; 100,000 per second gives 35,000, which is raised to a 64 KiB minimum.
std::size_t OutputWindow::window_of(const Session& s) const {
    if (!paced_ || s.rate <= 0) return limit_;
    const double w = s.rate * std::chrono::duration<double>(paced_->latency).count();
    // The inner min keeps the lower bound from exceeding the upper one, which std::clamp requires.
    return std::clamp(static_cast<std::size_t>(w), std::min(paced_->min, limit_), limit_);
}

// Called under mu_. Clearing the descriptor makes it one write per refusal.
void OutputWindow::wake(Session& s) {
    if (s.wake_fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(s.wake_fd, &one, sizeof one);
    s.wake_fd = -1;
}

void OutputWindow::reserve(std::string_view session_id, std::size_t bytes) {
    const std::string id(session_id);
    std::unique_lock lock(mu_);
    // Any acknowledgement is progress: the wait starts again after each one.
    for (;;) {
        // Looked up afresh on each round, because forget() or reset() may have erased the entry
        // during the wait.
        const auto it = out_.find(id);
        const std::size_t before = it == out_.end() ? 0 : it->second.out;
        // The new bytes are not part of the test, so a chunk larger than the window can still go,
        // and the count may pass the window by one chunk.
        if (it == out_.end() || before < window_of(it->second)) break;
        const bool moved = cv_.wait_for(lock, stall_, [&] {
            const auto now = out_.find(id);
            return now == out_.end() || now->second.out < before;
        });
        // A whole stall without progress: the bytes go anyway and are counted below.
        if (!moved) break;
    }
    out_[id].out += bytes;
}

bool OutputWindow::try_reserve(std::string_view session_id, std::size_t bytes, int wake_fd, int& retry_ms) {
    std::lock_guard lock(mu_);
    auto& s = out_[std::string(session_id)];
    const auto now = Clock::now();
    if (s.out < window_of(s) || (s.waiting && now - s.wait_start >= stall_)) {
        s.out += bytes;
        s.waiting = false;
        // Drops the descriptor so that a later acknowledgement does not write to it for a wait
        // that is over.
        s.wake_fd = -1;
        return true;
    }
    if (!s.waiting) {
        s.waiting = true;
        s.wait_start = now;
    }
    s.wake_fd = wake_fd;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.wait_start + stall_ - now).count();
    // The cast cuts off fractions, so 20.7 ms left becomes 20 and then 21; asking after 20 would
    // be too early.
    retry_ms = static_cast<int>(std::max<long long>(left, 0)) + 1;
    return false;
}

void OutputWindow::acknowledge(std::string_view session_id, std::size_t bytes) {
    {
        std::lock_guard lock(mu_);
        const auto it = out_.find(std::string(session_id));
        if (it == out_.end()) return;
        auto& s = it->second;
        const auto now = Clock::now();
        // The rate counts only while the reader is kept busy: acknowledgements
        // after a quiet spell say how much there was, not how fast it is taken.
        if (paced_ && s.last_ack != Clock::time_point{} && s.out >= window_of(s) / 2) {
            const double secs = std::chrono::duration<double>(now - s.last_ack).count();
            if (secs > 0 && secs < 5.0) {
                const double sample = static_cast<double>(std::min(bytes, s.out)) / secs;
                // What the reader can take, not what it took while it waited for output
                // still on its way: the rate rises soon and falls slowly.
                const double weight = sample > s.rate ? 0.5 : 0.1;
                // From a rate of 1,000,000, a sample of 3,000,000 gives 2,000,000, while a sample
                // of 500,000 only lowers it to 950,000.
                s.rate = s.rate <= 0 ? sample : (1 - weight) * s.rate + weight * sample;
            }
        }
        s.last_ack = now;
        // An acknowledgement for more than is out, such as a late one after reset(), stops at zero
        // instead of wrapping.
        s.out -= std::min(s.out, bytes);
        if (s.waiting) s.wait_start = now;
        wake(s);
    }
    // All sessions share cv_, so every waiter is woken and checks its own entry.
    cv_.notify_all();
}

void OutputWindow::forget(std::string_view session_id) {
    {
        std::lock_guard lock(mu_);
        const auto it = out_.find(std::string(session_id));
        if (it != out_.end()) {
            // Must precede the erase, since the entry holds the descriptor; the loop that is woken
            // then finds no old count against it.
            wake(it->second);
            out_.erase(it);
        }
    }
    cv_.notify_all();
}

void OutputWindow::reset() {
    {
        std::lock_guard lock(mu_);
        for (auto& [id, s] : out_) wake(s);
        out_.clear();
    }
    cv_.notify_all();
}

std::size_t OutputWindow::outstanding(std::string_view session_id) const {
    std::lock_guard lock(mu_);
    const auto it = out_.find(std::string(session_id));
    return it == out_.end() ? 0 : it->second.out;
}

std::size_t OutputWindow::window(std::string_view session_id) const {
    std::lock_guard lock(mu_);
    const auto it = out_.find(std::string(session_id));
    return it == out_.end() ? limit_ : window_of(it->second);
}

}  // namespace morvalen
