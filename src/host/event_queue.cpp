#include "host/event_queue.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "host/gobject_ptr.hpp"
#include "host/web_host.hpp"

namespace morvalen::host {

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

template <typename F>
void MainLoopSink::push(F&& add) {
    bool schedule = false;
    {
        std::lock_guard lock(mu_);
        add();
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) post_to_main([this] { flush(); });
}

void MainLoopSink::call_done(unsigned generation) {
    if (generation != generation_ || calls_ == 0) return;
    if (--calls_ < kCallsOut && std::exchange(held_, false)) flush();
}

void MainLoopSink::page_restarted() {
    window_.reset();
    ++generation_;
    calls_ = 0;
    if (std::exchange(held_, false)) post_to_main([this] { flush(); });
}

void MainLoopSink::emit(std::string_view event, std::string payload) {
    push([&] { queue_.push_back(QueuedEvent{std::string(event), std::move(payload), {}, {}, false}); });
}

bool MainLoopSink::queue_output(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    push([&] {
        for (auto it = queue_.rbegin(); it != queue_.rend() && it->output; ++it) {
            if (it->session != session_id) continue;
            if (it->bytes.size() >= kCallOutput) break;
            it->bytes.insert(it->bytes.end(), bytes.begin(), bytes.end());
            return;
        }
        queue_.push_back(QueuedEvent{"ssh-data", {}, std::string(session_id), {bytes.begin(), bytes.end()}, true});
    });
    return true;
}

void MainLoopSink::flush() {
    while (calls_ < kCallsOut) {
        std::vector<QueuedEvent> batch;
        bool more = false;
        {
            std::lock_guard lock(mu_);
            std::size_t output = 0;
            while (!queue_.empty() && output < kCallOutput) {
                output += queue_.front().bytes.size();
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            more = !queue_.empty();
            scheduled_ = false;
        }
        if (batch.empty()) return;
        deliver_(std::move(batch));
        if (!more) return;
    }
    held_ = true;
}

void on_emitted(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EmitCall> call(static_cast<EmitCall*>(data));
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    const GErrorPtr failed(error);
    const bool gone = failed && g_error_matches(failed.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!gone) call->sink->call_done(call->generation);
}

}  // namespace morvalen::host
