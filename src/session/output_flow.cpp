/*
 * Carries session output from the sessions' threads to the attached reader, or straight to the
 * event sink when there is none. put() and try_put() first claim room in window_, then queue()
 * stores the bytes and signals once. The reader calls take() until it returns none, reports each
 * finished call with its ticket, and acknowledges bytes, which reopens the window.
 */
#include "session/output_flow.hpp"

#include <utility>

#include "session/events.hpp"
#include "session/flow_limits.hpp"

namespace morvalen::session {

OutputFlow::OutputFlow(EventSink* const& events, std::chrono::milliseconds stall)
    : events_(events),
      window_(flow::kWindowMax, stall, OutputWindow::ReaderPaced{flow::kWindowMin, flow::kWindowLatency}) {}

void OutputFlow::put(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    if (!reader_.load()) return events_->emit("ssh-data", ssh_data_payload(session_id, bytes));
    // The wait happens here, before mu_ is taken, so the reader can go on taking and acknowledging
    // meanwhile.
    window_.reserve(session_id, bytes.size());
    queue(OutputItem{std::string(session_id), {bytes.begin(), bytes.end()}, {}});
}

bool OutputFlow::try_put(std::string_view session_id, std::span<const std::uint8_t> bytes, int wake_fd, int& retry_ms) {
    if (!reader_.load()) {
        events_->emit("ssh-data", ssh_data_payload(session_id, bytes));
        return true;
    }
    if (!window_.try_reserve(session_id, bytes.size(), wake_fd, retry_ms)) return false;
    queue(OutputItem{std::string(session_id), {bytes.begin(), bytes.end()}, {}});
    return true;
}

void OutputFlow::end(std::string_view session_id, std::string_view reason) {
    // Comes first so that a thread still waiting in the window for this session is let go.
    window_.forget(session_id);
    if (!reader_.load()) return events_->emit("ssh-closed", ssh_closed_payload(session_id, reason));
    queue(OutputItem{std::string(session_id), {}, std::string(reason)});
}

void OutputFlow::forget(std::string_view session_id) { window_.forget(session_id); }

// Output joins the session's last output in the queue unless its end came after it, or
// it holds a call's worth: each session's events keep their order.
void OutputFlow::queue(OutputItem item) {
    bool tell = false;
    {
        std::lock_guard lock(mu_);
        bool joined = false;
        if (!item.closed)
            for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
                if (it->session != item.session) continue;
                // The size is checked before joining, so an item one byte short of 4 MiB still
                // accepts a whole further chunk.
                if (!it->closed && it->bytes.size() < flow::kCallOutput) {
                    it->bytes.insert(it->bytes.end(), item.bytes.begin(), item.bytes.end());
                    joined = true;
                }
                break;
            }
        if (!joined) queue_.push_back(std::move(item));
        // Only the first item since the queue was last found empty causes a signal.
        tell = !std::exchange(signalled_, true);
    }
    // Outside the lock, since take() locks mu_ too and the reader may react at once.
    if (tell) signal();
}

void OutputFlow::signal() {
    if (auto* r = reader_.load()) r->output_waiting();
}

std::optional<OutputCall> OutputFlow::take() {
    if (calls_ >= flow::kCallsOut) {
        held_ = true;
        return std::nullopt;
    }
    OutputCall call;
    {
        std::lock_guard lock(mu_);
        std::size_t size = 0;
        // Items are handed over whole: two waiting items of 3 MiB each go out as one 6 MiB call,
        // because the size is 3 MiB when the second is considered.
        while (!queue_.empty() && size < flow::kCallOutput) {
            size += queue_.front().bytes.size();
            call.items.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        // With items left over the flag stays set and later output brings no new signal, so the
        // reader has to call take() again.
        if (queue_.empty()) signalled_ = false;
    }
    if (call.items.empty()) return std::nullopt;
    ++calls_;
    call.ticket = generation_;
    return call;
}

void OutputFlow::call_done(unsigned ticket) {
    // A ticket from before restart() belongs to the old page and must not lower the new count; the
    // zero test keeps the unsigned count from wrapping.
    if (ticket != generation_ || calls_ == 0) return;
    if (--calls_ < flow::kCallsOut && std::exchange(held_, false)) signal();
}

void OutputFlow::acknowledge(std::string_view session_id, std::size_t bytes) { window_.acknowledge(session_id, bytes); }

// Output still in queue_ is kept and goes to the new page.
void OutputFlow::restart() {
    window_.reset();
    ++generation_;
    calls_ = 0;
    if (std::exchange(held_, false)) signal();
}

}  // namespace morvalen::session
