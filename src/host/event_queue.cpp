/*
 * Brings events and session output to the page by two ways on the main loop. Events from emit
 * gather in a queue under mu_, and one scheduled flush delivers them as a batch. Output is pulled
 * from the flow at a lower priority, one delivery per ticket, and on_emitted hands the ticket back
 * once the page's call has ended.
 */
#include "host/event_queue.hpp"

#include <webkit2/webkit2.h>

#include <iterator>
#include <memory>
#include <utility>

#include "host/gobject_ptr.hpp"
#include "host/web_host.hpp"
#include "session/events.hpp"

namespace morvalen::host {

namespace {

void post_at(gint priority, std::function<void()> fn) {
    // The function moves to the heap because the idle source outlives this call. The source's
    // destroy callback frees it, even if the source is removed before it ran.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Session output is taken after the engine has dispatched the page's messages (its own
// dispatch runs at G_PRIORITY_HIGH_IDLE): a keystroke the page sends never waits behind
// output on this loop. Frames (G_PRIORITY_HIGH_IDLE + 20) still come after it.
constexpr gint kOutputPriority = G_PRIORITY_HIGH_IDLE + 10;

}  // namespace

void post_to_main(std::function<void()> fn) { post_at(G_PRIORITY_DEFAULT, std::move(fn)); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void MainLoopSink::emit(std::string_view event, std::string payload) {
    bool schedule = false;
    {
        std::lock_guard lock(mu_);
        queue_.push_back(QueuedEvent{std::string(event), std::move(payload), {}, {}, false});
        // Only the emit that finds the flag false schedules: three emits before the loop turns
        // make one flush of three events.
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) post_to_main([this] { flush(); });
}

void MainLoopSink::flush() {
    std::vector<QueuedEvent> batch;
    {
        std::lock_guard lock(mu_);
        batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        // Cleared under the lock that empties the queue. Cleared later, an emit in between would
        // count on a flush that has already taken its batch, and its event would wait.
        scheduled_ = false;
    }
    // Delivered outside the lock, so that an emit made during delivery cannot deadlock on mu_.
    if (!batch.empty()) deliver_(std::move(batch), std::nullopt);
}

void MainLoopSink::read_output(session::OutputFlow& output) {
    output_ = &output;
    output.attach(this);
}

void MainLoopSink::output_waiting() {
    post_at(kOutputPriority, [this] { flush_output(); });
}

void MainLoopSink::flush_output() {
    while (auto call = output_->take()) {
        std::vector<QueuedEvent> batch;
        batch.reserve(call->items.size());
        for (auto& item : call->items) {
            // A close travels in the same list as the bytes, so it keeps its place after the
            // output taken before it.
            if (item.closed)
                batch.push_back(
                    QueuedEvent{"ssh-closed", session::ssh_closed_payload(item.session, *item.closed), {}, {}, false});
            else batch.push_back(QueuedEvent{"ssh-data", {}, std::move(item.session), std::move(item.bytes), true});
        }
        deliver_(std::move(batch), call->ticket);
    }
}

void MainLoopSink::acknowledge(std::string_view session_id, std::size_t bytes) {
    if (output_) output_->acknowledge(session_id, bytes);
}

void MainLoopSink::call_done(unsigned ticket) {
    if (output_) output_->call_done(ticket);
}

void MainLoopSink::page_restarted() {
    if (output_) output_->restart();
}

void on_emitted(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EmitCall> call(static_cast<EmitCall*>(data));
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    const GErrorPtr failed(error);
    // Only a cancelled call means the sink may be gone. A call that failed otherwise still gives
    // its ticket back.
    const bool gone = failed && g_error_matches(failed.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!gone && call->ticket) call->sink->call_done(*call->ticket);
}

}  // namespace morvalen::host
