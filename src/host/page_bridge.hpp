// The page bridge: this launch's token, the page's messages (calls, acknowledgements,
// listeners), the answers to its calls, and events handed to the page. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/command_call.hpp"
#include "host/event_queue.hpp"
#include "host/gobject_ptr.hpp"
#include "host/permissions.hpp"

namespace morvalen::host {

// A call's answer as the page reads it: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_text(const Result<json>& r);

class PageBridge {
public:
    struct Hooks {
        CommandCall call;  // the commands
        // A plugin operation the permission set allows.
        std::function<void(const PluginCall& call, const json& args, Reply done)> plugin;
        // The page was replaced or its process died; what it opened is nobody's.
        std::function<void()> page_gone;
    };
    PageBridge(MainLoopSink& sink, Hooks hooks);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Only the page that holds it may call.
    const std::string& token() const { return token_; }
    // The view the page runs in; none once it is gone.
    void set_view(WebKitWebView* view) { view_ = view; }

    // A message the page posted to the handler.
    void on_message(JSCValue* value);
    // Events from the sink's queue, in order; for a call of session output, its ticket.
    void deliver(std::vector<QueuedEvent> batch, std::optional<unsigned> ticket = std::nullopt);
    // A new page acknowledges nothing the old one was sent and awaits none of its answers.
    void page_committed();
    // What the page had open is no page's any more.
    void page_ended();

private:
    struct Answer {
        std::string id;
        std::string text;
    };
    void page_listens(const std::string& event);
    void answer(unsigned for_page, std::string id, std::string text);
    void send_answers();
    bool page_is_ours() const;

    MainLoopSink& sink_;
    Hooks hooks_;
    std::string token_;
    WebKitWebView* view_ = nullptr;
    // "open-cwd" waits here, in order, until the current page listens for it.
    bool cwd_listener_ = false;
    std::vector<QueuedEvent> held_cwd_;
    // The page that is shown counts from 1; an answer for one that is gone is dropped.
    unsigned page_ = 0;
    std::vector<Answer> answers_;
    bool answers_scheduled_ = false;
    // Last member: cancelled first, so that completions of calls still running touch nothing.
    Cancellable calls_;
};

}  // namespace morvalen::host
