#include "host/page_bridge.hpp"

#include <atomic>
#include <memory>
#include <random>
#include <utility>

#include "base/base64.hpp"
#include "base/json_read.hpp"
#include "base/log.hpp"
#include "host/bridge_protocol.hpp"
#include "host/identity.hpp"
#include "host/page_list.hpp"
#include "host/web_host.hpp"

namespace morvalen::host {
namespace {

std::string random_token() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) out += kHex[rd() % 16];
    return out;
}

// Answers to the page's calls go as the arguments of a call into the page, as events
// do, never as values the program makes in a JavaScript engine of its own: values made
// in the program's process and handed to the engine's reply corrupted its heap under
// large or many replies. A call carries about this much answer text.
constexpr std::size_t kCallAnswers = 4 * 1024 * 1024;

void on_answered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    // The page went or threw: nobody is left to take this answer.
    const GErrorPtr dropped(error);
    if (dropped && !g_error_matches(dropped.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        log::debug("host", std::string("answers the page did not take: ") + dropped->message);
}

}  // namespace

std::string reply_text(const Result<json>& r) {
    json out = r ? json{{bridge::kReplyOk, true}, {bridge::kReplyValue, *r}}
                 : json{{bridge::kReplyOk, false}, {bridge::kReplyError, r.error().text}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

PageBridge::PageBridge(MainLoopSink& sink, Hooks hooks)
    : sink_(sink), hooks_(std::move(hooks)), token_(random_token()) {}

bool PageBridge::page_is_ours() const { return view_ && is_our_uri(webkit_web_view_get_uri(view_)); }

void PageBridge::page_listens(const std::string& event) {
    if (event != bridge::kHeldEvent || cwd_listener_) return;
    cwd_listener_ = true;
    // Straight to the page: these were emitted before anything still in the sink's queue.
    if (!held_cwd_.empty()) deliver(std::exchange(held_cwd_, {}));
}

void PageBridge::deliver(std::vector<QueuedEvent> batch, std::optional<unsigned> ticket) {
    if (!cwd_listener_)
        std::erase_if(batch, [this](auto& e) {
            if (e.name != bridge::kHeldEvent) return false;
            held_cwd_.push_back(std::move(e));
            return true;
        });
    if (batch.empty()) return;
    if (!page_is_ours()) {
        sink_.page_restarted();  // nobody reads: sessions must not wait for acknowledgements
        return;
    }
    PageList events;
    for (auto& event : batch) {
        GVariant* payload = nullptr;
        if (event.output) {
            // Encoded straight into the string the call takes: output is the bulk of what goes.
            // Base64 is ASCII, so the string needs no check of its UTF-8.
            const std::size_t size = base64_size(event.bytes.size());
            auto* b64 = static_cast<char*>(g_malloc(size + 1));
            base64_encode_to(event.bytes, b64);
            b64[size] = '\0';
            payload = vardict(
                {{"sessionId", text_variant(event.session)},
                 {"b64", g_variant_new_from_data(G_VARIANT_TYPE_STRING, b64, size + 1, TRUE, g_free, b64)}});
        }
        events.add(payload
                       ? vardict({{bridge::kEventName, text_variant(event.name)}, {bridge::kEventValue, payload}})
                       : vardict({{bridge::kEventName, text_variant(event.name)},
                                  {bridge::kEventJson, text_variant(event.payload.empty() ? "null" : event.payload)}}));
    }
    events.send(view_, bridge::kEmitItems, calls_.get(), on_emitted, new EmitCall{&sink_, ticket});
}

void PageBridge::on_message(JSCValue* value) {
    // Only the embedded page in the top frame, holding this launch's token, may call.
    json msg;
    bool too_deep = false;
    if (jsc_value_is_string(value)) {
        const GText text(jsc_value_to_string(value));
        // A lone surrogate in the page's text is no reason to refuse its call.
        msg = parse_json_within_depth(repair_json_text(text.get()), too_deep);
    }
    const auto member = [&msg](std::string_view key) -> const json* {
        const auto it = msg.is_object() ? msg.find(key) : msg.end();
        return it != msg.end() ? &*it : nullptr;
    };
    const json* token = member(bridge::kToken);
    const bool ours = page_is_ours() && token && *token == token_;
    // The page's terminals took this much of their sessions' output.
    if (const json* ack = member(bridge::kAck); ours && ack && ack->is_object()) {
        for (const auto& [id, n] : ack->items())
            if (n.is_number_unsigned()) sink_.acknowledge(id, n.get<std::size_t>());
        return;
    }
    if (const json* event = member(bridge::kListening); ours && event && event->is_string()) {
        page_listens(event->get<std::string>());
        return;
    }
    // A call names its answer; a message that names none can be answered nowhere.
    const json* id = member(bridge::kCallId);
    if (!id || !id->is_string()) return;
    Reply done = [this, page = page_, id = id->get<std::string>(),
                  once = std::make_shared<std::atomic<bool>>(false)](Result<json> r) {
        if (once->exchange(true)) return;
        auto text = reply_text(r);
        if (on_main_thread()) answer(page, id, std::move(text));
        else post_to_main([this, page, id, text = std::move(text)]() mutable { answer(page, id, std::move(text)); });
    };
    const json* command = member(bridge::kCommand);
    if (!ours || !command || !command->is_string())
        return done(err("call refused: not from the application's own page"));
    const std::string cmd = command->get<std::string>();
    if (too_deep)
        return done(err("invalid args for command `" + cmd + "`: nested deeper than " + std::to_string(kMaxJsonDepth) +
                        " levels"));
    const auto given = msg.find(bridge::kArgs);
    json args = given != msg.end() ? std::move(*given) : json::object();
    if (auto call = parse_plugin_call(cmd)) {
        if (auto allowed = check_permission(*call, args); !allowed) return done(std::move(allowed).error());
        hooks_.plugin(*call, args, std::move(done));
        return;
    }
    hooks_.call(cmd, std::move(args), std::move(done));
}

void PageBridge::page_committed() {
    sink_.page_restarted();
    cwd_listener_ = false;
    if (page_++ > 0) page_ended();
}

void PageBridge::page_ended() {
    answers_.clear();
    if (hooks_.page_gone) hooks_.page_gone();
}

// Main thread. Answers of one turn of the loop go to the page together, ahead of
// session output still waiting in the sink.
void PageBridge::answer(unsigned for_page, std::string id, std::string text) {
    if (for_page != page_) return;
    answers_.push_back(Answer{std::move(id), std::move(text)});
    if (!std::exchange(answers_scheduled_, true)) post_to_main([this] { send_answers(); });
}

void PageBridge::send_answers() {
    answers_scheduled_ = false;
    auto list = std::exchange(answers_, {});
    if (!page_is_ours()) return;
    for (std::size_t at = 0; at < list.size();) {
        PageList items;
        for (std::size_t size = 0;
             at < list.size() && (items.size() == 0 || size + list[at].text.size() <= kCallAnswers); ++at) {
            size += list[at].text.size();
            items.add(vardict(
                {{bridge::kAnswerId, text_variant(list[at].id)}, {bridge::kAnswerReply, text_variant(list[at].text)}}));
        }
        items.send(view_, bridge::kAnswerItems, calls_.get(), on_answered, nullptr);
    }
}

}  // namespace morvalen::host
