#include "host/web_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/json_read.hpp"
#include "host/assets.hpp"
#include "host/bridge_script.hpp"
#include "host/clipboard_image.hpp"
#include "host/engine_memory.hpp"
#include "host/icon.hpp"
#include "host/identity.hpp"
#include "host/permissions.hpp"
#include "platform/paths.hpp"
#include "session/events.hpp"
#include "session/output_window.hpp"

namespace morvalen::host {
namespace fs = std::filesystem;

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

namespace {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

std::string random_token() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) out += kHex[rd() % 16];
    return out;
}

bool is_our_uri(const char* uri) {
    if (!uri) return false;
    const std::string_view u(uri);
    return u.starts_with(kOrigin) && u.size() > kOrigin.size() && u[kOrigin.size()] == '/';
}

fs::path xdg_dir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : g_get_home_dir()) / fallback;
}

std::string reply_text(const Result<json>& r) {
    json out = r ? json{{"ok", true}, {"value", *r}} : json{{"ok", false}, {"error", r.error().text}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string text_arg(const json& args, const char* key) {
    const auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const json& args, const char* key) {
    const auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Local paths of a text/uri-list drop.
std::vector<std::string> paths_of_uris(gchar** uris) {
    std::vector<std::string> out;
    for (gchar** u = uris; u && *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            out.emplace_back(path);
            g_free(path);
        }
    }
    return out;
}

GdkPixbuf* icon_pixbuf(int size) {
    auto* data = new std::vector<std::uint8_t>(icon_rgba(size));
    return gdk_pixbuf_new_from_data(
        data->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
        [](guchar*, gpointer d) { delete static_cast<std::vector<std::uint8_t>*>(d); }, data);
}

// One event on its way to the page. Session output keeps its bytes until delivery, so
// that output of one session that waits in the queue travels as one event.
struct QueuedEvent {
    std::string name;
    std::string payload;
    std::string session;  // output only
    std::vector<std::uint8_t> bytes;
    bool output = false;
};

// A string value for the page; text that is not UTF-8 has its faults replaced.
GVariant* text_variant(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// A dictionary of the page's values.
GVariant* vardict(std::initializer_list<std::pair<const char*, GVariant*>> members) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : members) g_variant_builder_add(&b, "{sv}", key, value);
    return g_variant_builder_end(&b);
}

// A list for a function run in the page, handed over as its arguments rather than as
// text of a script: the page then parses no script source of the size of the list, and
// its strings are copied once instead of being read as literals. The function sees the
// items as `items[0]` … and their number as `count`.
class PageList {
public:
    PageList() { g_variant_builder_init(&items_, G_VARIANT_TYPE_VARDICT); }
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;
    ~PageList() {
        if (!sent_) g_variant_builder_clear(&items_);
    }

    void add(GVariant* item) { g_variant_builder_add(&items_, "{sv}", std::to_string(count_++).c_str(), item); }
    std::size_t size() const { return count_; }

    void send(WebKitWebView* view, std::string_view body, GCancellable* cancellable, GAsyncReadyCallback done,
              gpointer data) {
        sent_ = true;
        GVariant* args = vardict({{"items", g_variant_builder_end(&items_)},
                                  {"count", g_variant_new_uint32(static_cast<guint32>(count_))}});
        webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), args,
                                                       nullptr, nullptr, cancellable, done, data);
    }

private:
    GVariantBuilder items_;
    std::size_t count_ = 0;
    bool sent_ = false;
};

// Queues events from any thread and hands them to the page on the main loop, in order.
class MainLoopSink : public EventSink {
public:
    using Deliver = std::function<void(std::vector<QueuedEvent>)>;
    explicit MainLoopSink(Deliver deliver) : deliver_(std::move(deliver)) {}

    // A session may have this much output on its way to the page, or being parsed by
    // its terminal, before it waits: a flood in one pane then never buries the page
    // (or another pane's echo) under a backlog. The window is what the page parses
    // in the paced latency at the rate it showed lately, so an interrupted flood's
    // prompt shows that soon after the output already in flight. The limit is three of
    // a flooding pane's writes (4 MiB each): one its terminal parses, the next waiting in
    // the page, and room for the session to read on meanwhile, so that the terminal
    // never waits for the way back of an acknowledgement.
    static constexpr std::size_t kOutputWindow = 12 * 1024 * 1024;
    static constexpr OutputWindow::ReaderPaced kOutputPaced{64 * 1024, std::chrono::milliseconds(350)};
    static constexpr std::chrono::milliseconds kOutputStall{1000};

    void before_output(std::string_view session_id, std::size_t bytes) override { window_.reserve(session_id, bytes); }
    bool try_output(std::string_view session_id, std::size_t bytes, int wake_fd, int& retry_ms) override {
        return window_.try_reserve(session_id, bytes, wake_fd, retry_ms);
    }
    void output_ended(std::string_view session_id) override { window_.forget(session_id); }
    void acknowledge(std::string_view session_id, std::size_t bytes) { window_.acknowledge(session_id, bytes); }
    // Main thread. While the page has kCallsOut calls of ours to run, what comes in waits
    // in the queue and goes with the next call, a session's output joined: a flood reaches
    // a busy page in a few large calls instead of many small ones, while a lone event (an
    // echo) goes at once. The second call is on its way while the page runs the first, so
    // a page that is busy parsing has its next output at hand when it is done.
    static constexpr unsigned kCallsOut = 2;
    // A call carries about this much output (a flooding pane's write): a flood's first
    // call then reaches the page while the rest of the window follows in the next.
    static constexpr std::size_t kCallOutput = 4 * 1024 * 1024;
    unsigned call_started() {
        ++calls_;
        return generation_;
    }
    void call_done(unsigned generation) {
        if (generation != generation_ || calls_ == 0) return;
        if (--calls_ < kCallsOut && std::exchange(held_, false)) flush();
    }
    // A new page: nothing is out any more, and the old page's calls are not waited for.
    void page_restarted() {
        window_.reset();
        ++generation_;
        calls_ = 0;
        if (std::exchange(held_, false)) post_to_main([this] { flush(); });
    }

    void emit(std::string_view event, std::string payload) override {
        push([&] { queue_.push_back(QueuedEvent{std::string(event), std::move(payload), {}, {}, false}); });
    }

    // Joins the bytes to the session's last output in the queue unless another kind of
    // event came after it, or it holds a call's worth: every session's output and its
    // other events keep their order.
    bool queue_output(std::string_view session_id, std::span<const std::uint8_t> bytes) override {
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

private:
    template <typename F>
    void push(F&& add) {
        bool schedule = false;
        {
            std::lock_guard lock(mu_);
            add();
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) post_to_main([this] { flush(); });
    }

    void flush() {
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

    Deliver deliver_;
    OutputWindow window_{kOutputWindow, kOutputStall, kOutputPaced};
    std::mutex mu_;
    std::deque<QueuedEvent> queue_;
    bool scheduled_ = false;
    // Main thread only.
    unsigned calls_ = 0;
    unsigned generation_ = 0;
    bool held_ = false;
};

// Cancelled when its owner goes: completions of calls still running then know it.
class Cancellable {
public:
    Cancellable() = default;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() {
        g_cancellable_cancel(c_);
        g_object_unref(c_);
    }
    GCancellable* get() const { return c_; }

private:
    GCancellable* c_ = g_cancellable_new();
};

// One call of events to the page, for its completion. A completion that comes after its
// host is gone (its cancellable cancelled) touches nothing.
struct EmitCall {
    MainLoopSink* sink;
    unsigned generation;
};

void on_emitted(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EmitCall> call(static_cast<EmitCall*>(data));
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(v);
    const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (!gone) call->sink->call_done(call->generation);
}

// The page's text caret (the terminal's hidden input among them) blinks as the desktop
// says, but the web view keeps it blinking for ever: each blink repaints the page, which
// under a software renderer costs a good share of a core at rest. Like the desktop's own
// text fields, it stops after the desktop's blink timeout without a key or a click, and
// starts again with the next one.
class CaretRest {
public:
    void start(GtkWidget* window) {
        settings_ = gtk_settings_get_default();
        if (!settings_) return;
        gboolean blink = FALSE;
        gint timeout = 0;
        g_object_get(settings_, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, "gtk-cursor-blink-time",
                     &blink_ms_, nullptr);
        if (!blink || timeout <= 0) return;
        timeout_s_ = static_cast<guint>(timeout);
        const auto on_input = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            static_cast<CaretRest*>(self)->activity();
            return FALSE;
        };
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_input), this);
        g_signal_connect(window, "button-press-event", G_CALLBACK(on_input), this);
        activity();
    }

    ~CaretRest() {
        if (timer_) g_source_remove(timer_);
    }

private:
    void activity() {
        if (resting_) {
            resting_ = false;
            g_object_set(settings_, "gtk-cursor-blink-time", blink_ms_, nullptr);
        }
        if (timer_) g_source_remove(timer_);
        timer_ = g_timeout_add_seconds(timeout_s_, +[](gpointer self) -> gboolean {
            auto* rest = static_cast<CaretRest*>(self);
            rest->timer_ = 0;
            rest->resting_ = true;
            g_object_set(rest->settings_, "gtk-cursor-blink-time", kRestingBlinkMs, nullptr);
            return G_SOURCE_REMOVE;
        }, this);
    }

    // Switching the blink off makes the web view ask for frames without end; a blink
    // a day is as still.
    static constexpr gint kRestingBlinkMs = 24 * 60 * 60 * 1000;
    GtkSettings* settings_ = nullptr;
    gint blink_ms_ = 1200;
    guint timeout_s_ = 0;
    guint timer_ = 0;
    bool resting_ = false;
};

// Answers to the page's calls go as the arguments of a call into the page, as events
// do, never as values the program makes in a JavaScript engine of its own: values made
// in the program's process and handed to the engine's reply corrupted its heap under
// large or many replies. A call carries about this much answer text.
constexpr std::size_t kCallAnswers = 4 * 1024 * 1024;

struct Answer {
    std::string id;
    std::string text;
};

void on_answered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(v);
    if (error) g_error_free(error);
}

}  // namespace

struct WebHost::Impl {
    App& app;
    CommandCall call;
    HostOptions options;
    std::string token = random_token();
    MainLoopSink sink{[this](auto batch) { deliver(std::move(batch)); }};
    Cancellable emits;
    CaretRest caret_rest;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    bool closing = false;
    bool drag_inside = false;

    Impl(App& a, CommandCall c, HostOptions o) : app(a), call(std::move(c)), options(std::move(o)) {}

    // "open-cwd" waits here, in order, until the current page listens for it.
    bool cwd_listener = false;
    std::vector<QueuedEvent> held_cwd;

    void page_listens(const std::string& event) {
        if (event != "open-cwd" || cwd_listener) return;
        cwd_listener = true;
        // Straight to the page: these were emitted before anything still in the sink's queue.
        if (!held_cwd.empty()) deliver(std::exchange(held_cwd, {}));
    }

    // --- events to the page --------------------------------------------------------
    void deliver(std::vector<QueuedEvent> batch) {
        if (!cwd_listener)
            std::erase_if(batch, [this](auto& e) {
                if (e.name != "open-cwd") return false;
                held_cwd.push_back(std::move(e));
                return true;
            });
        if (batch.empty()) return;
        if (!view || !is_our_uri(webkit_web_view_get_uri(view))) {
            sink.page_restarted();  // nobody reads: sessions must not wait for acknowledgements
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
                payload = vardict({{"sessionId", text_variant(event.session)},
                                   {"b64", g_variant_new_from_data(G_VARIANT_TYPE_STRING, b64, size + 1, TRUE, g_free, b64)}});
            }
            events.add(payload ? vardict({{"e", text_variant(event.name)}, {"d", payload}})
                               : vardict({{"e", text_variant(event.name)},
                                          {"j", text_variant(event.payload.empty() ? "null" : event.payload)}}));
        }
        static constexpr std::string_view kEmit =
            "const h = window.__morvalen_host; if (!h) return; const list = [];"
            "for (let i = 0; i < count; i++) { const e = items[i]; list.push([e.e, e.d !== undefined ? e.d : JSON.parse(e.j)]); }"
            "h.emit(list);";
        events.send(view, kEmit, emits.get(), on_emitted, new EmitCall{&sink, sink.call_started()});
    }

    // --- the page's calls -----------------------------------------------------------
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        static_cast<Impl*>(self)->handle_message(webkit_javascript_result_get_js_value(result));
    }

    void handle_message(JSCValue* value) {
        // Only the embedded page in the top frame, holding this launch's token, may call.
        json msg;
        bool too_deep = false;
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            // A lone surrogate in the page's text is no reason to refuse its call.
            msg = parse_json_within_depth(repair_json_text(text), too_deep);
            g_free(text);
        }
        const bool ours = is_our_uri(webkit_web_view_get_uri(view)) && msg.is_object() && msg.contains("t") &&
                          msg["t"] == token;
        // The page's terminals took this much of their sessions' output.
        if (ours && msg.contains("ack") && msg["ack"].is_object()) {
            for (const auto& [id, n] : msg["ack"].items())
                if (n.is_number_unsigned()) sink.acknowledge(id, n.get<std::size_t>());
            return;
        }
        if (ours && msg.contains("listening") && msg["listening"].is_string()) {
            page_listens(msg["listening"].get<std::string>());
            return;
        }
        // A call names its answer; a message that names none can be answered nowhere.
        if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_string()) return;
        Reply done = [this, page = page, id = msg["id"].get<std::string>(),
                      once = std::make_shared<std::atomic<bool>>(false)](Result<json> r) {
            if (once->exchange(true)) return;
            auto text = reply_text(r);
            if (on_main_thread())
                answer(page, id, std::move(text));
            else
                post_to_main([this, page, id, text = std::move(text)]() mutable { answer(page, id, std::move(text)); });
        };
        if (!ours || !msg.contains("cmd") || !msg["cmd"].is_string())
            return done(err("call refused: not from the application's own page"));
        const std::string cmd = msg["cmd"].get<std::string>();
        if (too_deep)
            return done(err("invalid args for command `" + cmd + "`: nested deeper than " +
                            std::to_string(kMaxJsonDepth) + " levels"));
        json args = msg.contains("args") ? std::move(msg["args"]) : json::object();
        if (auto call = parse_plugin_call(cmd)) {
            if (auto allowed = check_permission(*call, args); !allowed) return done(std::move(allowed).error());
            run_plugin(std::string(call->plugin), std::string(call->operation), args, std::move(done));
            return;
        }
        call(cmd, std::move(args), std::move(done));
    }

    // --- the page's life -------------------------------------------------------------
    // A new page acknowledges nothing the old one was sent and awaits none of its answers.
    void page_committed() {
        sink.page_restarted();
        cwd_listener = false;
        if (page++ > 0) page_ended();
    }

    // What the page had open is no page's any more.
    void page_ended() {
        answers.clear();
        if (options.page_gone) options.page_gone();
    }

    // --- answers to the page --------------------------------------------------------
    // The page that is shown counts from 1; an answer for one that is gone is dropped.
    unsigned page = 0;
    std::vector<Answer> answers;
    bool answers_scheduled = false;

    // Main thread. Answers of one turn of the loop go to the page together, ahead of
    // session output still waiting in the sink.
    void answer(unsigned for_page, std::string id, std::string text) {
        if (for_page != page) return;
        answers.push_back(Answer{std::move(id), std::move(text)});
        if (!std::exchange(answers_scheduled, true)) post_to_main([this] { send_answers(); });
    }

    void send_answers() {
        answers_scheduled = false;
        auto list = std::exchange(answers, {});
        if (!view || !is_our_uri(webkit_web_view_get_uri(view))) return;
        static constexpr std::string_view kAnswer =
            "const h = window.__morvalen_host; if (!h) return; const list = [];"
            "for (let i = 0; i < count; i++) list.push([items[i].i, items[i].r]);"
            "h.answer(list);";
        for (std::size_t at = 0; at < list.size();) {
            PageList items;
            for (std::size_t size = 0; at < list.size() && (items.size() == 0 || size + list[at].text.size() <= kCallAnswers);
                 ++at) {
                size += list[at].text.size();
                items.add(vardict({{"i", text_variant(list[at].id)}, {"r", text_variant(list[at].text)}}));
            }
            items.send(view, kAnswer, emits.get(), on_answered, nullptr);
        }
    }

    // --- plugins --------------------------------------------------------------------
    void run_plugin(const std::string& plugin, const std::string& op, const json& args, Reply done) {
        if (plugin == "dialog") return dialog(op, args, std::move(done));
        if (plugin == "opener") return opener(op, args, std::move(done));
        if (plugin == "clipboard") return clipboard(op, args, std::move(done));
        if (plugin == "window") return window_op(op, args, std::move(done));
        if (plugin == "notification") return notification(op, args, std::move(done));
        if (plugin == "event") return event_op(op, args, std::move(done));
        if (plugin == "app") return app_op(op, std::move(done));
        done(err(plugin + "." + op + " is not available in this build"));
    }

    void dialog(const std::string& op, const json& args, Reply done) {
        if (op == "message" || op == "confirm") {
            const std::string kind = text_arg(args, "kind");
            const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                        : kind == "error" ? GTK_MESSAGE_ERROR
                                        : op == "confirm" ? GTK_MESSAGE_QUESTION
                                                          : GTK_MESSAGE_INFO;
            const bool confirm = op == "confirm";
            GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type,
                                                    confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                                    text_arg(args, "message").c_str());
            const std::string title = text_arg(args, "title");
            gtk_window_set_title(GTK_WINDOW(box), title.empty() ? kProductName.data() : title.c_str());
            auto* heap = new Reply(std::move(done));
            g_object_set_data_full(G_OBJECT(box), "confirm", GINT_TO_POINTER(confirm), nullptr);
            g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                 auto* reply = static_cast<Reply*>(data);
                                 const bool is_confirm = g_object_get_data(G_OBJECT(d), "confirm") != nullptr;
                                 // Only OK reads as yes; Cancel and closing the box read as no.
                                 (*reply)(is_confirm ? json(response == GTK_RESPONSE_OK) : json(nullptr));
                                 delete reply;
                                 gtk_widget_destroy(GTK_WIDGET(d));
                             }),
                             heap);
            gtk_widget_show(box);
            return;
        }
        const bool save = op == "save";
        const bool directory = !save && bool_arg(args, "directory");
        const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
        const std::string title = text_arg(args, "title");
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window), action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        const bool multiple = !save && bool_arg(args, "multiple");
        gtk_file_chooser_set_select_multiple(fc, multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (const std::string def = text_arg(args, "defaultPath"); !def.empty()) {
            std::error_code ec;
            if (fs::is_directory(def, ec)) {
                gtk_file_chooser_set_current_folder(fc, def.c_str());
            } else if (save) {
                const fs::path p(def);
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
                gtk_file_chooser_set_current_name(fc, p.filename().c_str());
            } else {
                gtk_file_chooser_set_filename(fc, def.c_str());
            }
        }
        if (const auto f = args.is_object() ? args.find("filters") : args.end(); f != args.end() && f->is_array()) {
            for (const auto& filter : *f) {
                if (!filter.is_object()) continue;
                GtkFileFilter* ff = gtk_file_filter_new();
                gtk_file_filter_set_name(ff, text_arg(filter, "name").c_str());
                if (const auto ex = filter.find("extensions"); ex != filter.end() && ex->is_array())
                    for (const auto& e : *ex) {
                        if (!e.is_string()) continue;
                        const std::string ext = e.get<std::string>();
                        if (ext == "*") {
                            gtk_file_filter_add_pattern(ff, "*");
                            continue;
                        }
                        // Extensions match in any letter case.
                        std::string pattern = "*.";
                        for (unsigned char c : ext)
                            pattern += std::isalpha(c) ? std::string("[") + char(std::tolower(c)) + char(std::toupper(c)) + "]"
                                                       : std::string(1, char(c));
                        gtk_file_filter_add_pattern(ff, pattern.c_str());
                    }
                gtk_file_chooser_add_filter(fc, ff);
            }
        }
        struct Ctx {
            Reply done;
            bool multiple;
        };
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             auto* ctx = static_cast<Ctx*>(data);
                             json out = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 json list = json::array();
                                 for (GSList* l = files; l; l = l->next) list.push_back(static_cast<char*>(l->data));
                                 g_slist_free_full(files, g_free);
                                 if (ctx->multiple)
                                     out = std::move(list);
                                 else if (!list.empty())
                                     out = list[0];
                             }
                             ctx->done(std::move(out));
                             delete ctx;
                             g_object_unref(d);
                         }),
                         (new Ctx{std::move(done), multiple}));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    static Result<json> launch_uri(const std::string& uri) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return err("failed to open " + uri + ": " + text);
        }
        return json(nullptr);
    }

    void opener(const std::string& op, const json& args, Reply done) {
        if (op == "open_url") return done(launch_uri(text_arg(args, "url")));
        std::string path = text_arg(args, "path");
        if (path.empty())
            if (const auto p = args.is_object() ? args.find("paths") : args.end();
                p != args.end() && p->is_array() && !p->empty() && (*p)[0].is_string())
                path = (*p)[0].get<std::string>();
        if (path.empty()) return done(err("opener." + op + ": missing path"));
        std::error_code ec;
        if (!fs::exists(path, ec)) return done(err("failed to open " + path + ": no such file or folder"));
        if (op == "reveal_item_in_dir") path = fs::absolute(path, ec).parent_path().string();
        GFile* file = g_file_new_for_path(path.c_str());
        gchar* uri = g_file_get_uri(file);
        auto r = launch_uri(uri);
        g_free(uri);
        g_object_unref(file);
        done(std::move(r));
    }

    void clipboard(const std::string& op, const json& args, Reply done) {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (op == "write_text") {
            const std::string text = text_arg(args, "text");
            gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
            gtk_clipboard_store(cb);
            return done(json(nullptr));
        }
        if (op == "read_text") {
            gtk_clipboard_request_text(cb, +[](GtkClipboard*, const gchar* text, gpointer data) {
                auto* reply = static_cast<Reply*>(data);
                (*reply)(text ? json(text) : json(nullptr));
                delete reply;
            }, new Reply(std::move(done)));
            return;
        }
        done(err("clipboard." + op + " is not available to the page"));
    }

    void window_op(const std::string& op, const json& args, Reply done) {
        GtkWindow* w = GTK_WINDOW(window);
        GdkWindow* gw = gtk_widget_get_window(window);
        const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
        if (op == "set_title") {
            gtk_window_set_title(w, text_arg(args, "title").c_str());
            return done(json(nullptr));
        }
        if (op == "destroy") {
            done(json(nullptr));
            post_to_main([this] { destroy_window(); });
            return;
        }
        if (op == "toggle_maximize") {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
            return done(json(nullptr));
        }
        if (op == "title") return done(json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
        if (op == "is_maximized") return done(json(bool(gtk_window_is_maximized(w))));
        if (op == "is_minimized") return done(json(bool(state & GDK_WINDOW_STATE_ICONIFIED)));
        if (op == "is_fullscreen") return done(json(bool(state & GDK_WINDOW_STATE_FULLSCREEN)));
        if (op == "is_focused") return done(json(bool(gtk_window_is_active(w))));
        if (op == "is_visible") return done(json(bool(gtk_widget_get_visible(window))));
        if (op == "is_decorated" || op == "is_resizable" || op == "is_maximizable" || op == "is_minimizable" ||
            op == "is_closable" || op == "is_enabled")
            return done(json(true));
        if (op == "is_always_on_top") return done(json(false));
        if (op == "scale_factor") return done(json(gtk_widget_get_scale_factor(window)));
        if (op == "inner_size" || op == "outer_size") {
            const int scale = gtk_widget_get_scale_factor(window);
            int width = 0, height = 0;
            gtk_window_get_size(w, &width, &height);
            return done(json{{"width", width * scale}, {"height", height * scale}});
        }
        if (op == "get_all_windows") return done(json::array({kMainWindow.label}));
        done(err("window." + op + " is not available in this build"));
    }

    void notification(const std::string& op, const json& args, Reply done) {
        if (op == "is_permission_granted") return done(json(true));
        if (op == "request_permission" || op == "permission_state") return done(json("granted"));
        if (op == "notify" || op == "show") {
            // Through the page's own notification object, which WebKit shows on the desktop.
            json opts = {{"body", text_arg(args, "body")}};
            const std::string script = "new Notification(" + json(text_arg(args, "title")).dump() + "," + opts.dump() + ");";
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            return done(json(nullptr));
        }
        done(err("notification." + op + " is not available in this build"));
    }

    void event_op(const std::string& op, const json& args, Reply done) {
        if (op == "emit" || op == "emit_to") {
            const std::string name = text_arg(args, "event");
            if (name.empty()) return done(err("event." + op + ": missing event"));
            const auto p = args.is_object() ? args.find("payload") : args.end();
            sink.emit(name, p == args.end() ? "null" : p->dump(-1, ' ', false, json::error_handler_t::replace));
            return done(json(nullptr));
        }
        // The page listens through window.__morvalen.listen; nothing to hold here.
        done(json(nullptr));
    }

    void app_op(const std::string& op, Reply done) {
        if (op == "name") return done(json(kProductName));
        if (op == "version") return done(json(kVersion));
        if (op == "identifier") return done(json(kAppIdentifier));
        if (op == "framework_version")
            return done(json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                             "." + std::to_string(webkit_get_micro_version())));
        if (op == "supports_multiple_windows") return done(json(false));
        done(err("app." + op + " is not available in this build"));
    }

    // --- the asset scheme -----------------------------------------------------------
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        AssetResponse r = is_our_uri(uri) ? serve_asset(webkit_uri_scheme_request_get_path(request))
                                          : AssetResponse{404, "text/plain", "not found"};
        GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                              r.status == 200 ? "OK" : r.status == 404 ? "Not Found" : "Internal Error");
        webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
        soup_message_headers_set_content_type(headers, r.mime.c_str(), nullptr);
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // --- navigation and permissions -------------------------------------------------
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(rd))
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The view never leaves our origin: a link the user followed goes to the system
        // when its scheme is in the opener's scope, anything else goes nowhere.
        const bool user_link = webkit_navigation_action_is_user_gesture(action) &&
                               (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
        if (user_link && uri && opener_url_allowed(uri)) (void)launch_uri(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
        const bool ours = is_our_uri(webkit_web_view_get_uri(view));
        if (ours && (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    static gboolean on_init_notification_permissions(WebKitWebContext* ctx, gpointer) {
        WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kEntryUrl.data());
        GList* allowed = g_list_append(nullptr, origin);
        webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
        g_list_free(allowed);
        webkit_security_origin_unref(origin);
        return TRUE;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
        // Keep the editing items; drop everything that navigates, downloads or opens windows.
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* l = items; l; l = l->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
                case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
                case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
                case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
                case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
                case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                    break;
                default:
                    webkit_context_menu_remove(menu, item);
            }
        }
        g_list_free(items);
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    // --- window events --------------------------------------------------------------
    void destroy_window() {
        if (!window || closing) return;
        closing = true;
        gtk_widget_destroy(window);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->closing || !is_our_uri(webkit_web_view_get_uri(impl->view))) return FALSE;
        // With a close-requested listener the page decides (and destroys the window itself).
        const char* probe = "!!(window.__morvalen_host&&window.__morvalen_host.hasListener('close-requested'))";
        webkit_web_view_evaluate_javascript(
            impl->view, probe, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* impl = static_cast<Impl*>(data);
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                const bool listened = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
                if (v) g_object_unref(v);
                if (listened)
                    impl->sink.emit("close-requested", "null");
                else
                    impl->destroy_window();
            },
            impl);
        return TRUE;
    }

    // External file drags become our drag events with local paths; WebKit never sees
    // them, so its own drop cannot navigate. Drags inside the page stay WebKit's.
    static bool external_file_drag(GdkDragContext* ctx) {
        if (gtk_drag_get_source_widget(ctx)) return false;
        for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
            gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
            const bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
            g_free(name);
            if (uri_list) return true;
        }
        return false;
    }

    json position(int x, int y) const {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
        return json{{"x", x * scale}, {"y", y * scale}};
    }

    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (!external_file_drag(ctx)) return FALSE;
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        if (!impl->drag_inside) {
            impl->drag_inside = true;
            impl->sink.emit("drag-enter", json{{"paths", json::array()}, {"position", impl->position(x, y)}}.dump());
        }
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (!external_file_drag(ctx)) return;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        // GTK sends a leave right before a drop: report it only when no drop follows.
        post_to_main([impl] {
            if (impl->drag_inside && !impl->dropping) {
                impl->drag_inside = false;
                impl->sink.emit("drag-leave", "null");
            }
        });
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (!external_file_drag(ctx)) return FALSE;
        g_object_set_data(G_OBJECT(ctx), "morvalen-drop", GINT_TO_POINTER(1));
        impl->dropping = true;
        impl->drop_x = x;
        impl->drop_y = y;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    int drop_x = 0, drop_y = 0;
    bool dropping = false;

    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data,
                                      guint, guint time, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (!g_object_get_data(G_OBJECT(ctx), "morvalen-drop")) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        gchar** uris = gtk_selection_data_get_uris(data);
        auto paths = paths_of_uris(uris);
        g_strfreev(uris);
        gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
        impl->drag_inside = false;
        impl->dropping = false;
        if (!paths.empty())
            impl->sink.emit("drag-drop", json{{"paths", paths}, {"position", impl->position(impl->drop_x, impl->drop_y)}}
                                             .dump(-1, ' ', false, json::error_handler_t::replace));
        else
            impl->sink.emit("drag-leave", "null");
    }

    // --- automation -----------------------------------------------------------------
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, kProductName.data());
        webkit_application_info_set_version(info, 1, 2, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                             return static_cast<Impl*>(self)->view;
                         }),
                         self);
    }

    Result<void> open() {
        hold_freed_engine_memory();
        const fs::path data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier / "webview";
        const fs::path cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / kAppIdentifier / "webview";
        std::error_code ec;
        fs::create_directories(data_dir, ec);
        if (ec) return err("cannot create the web view's data folder " + data_dir.string() + ": " + ec.message());
        fs::permissions(data_dir, fs::perms::owner_all, ec);

        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);

        // The web process loads our module from beside the program, where there is one.
        if (auto dir = platform::executable_dir()) {
            const fs::path modules = *dir / "web-process";
            if (fs::is_directory(modules)) webkit_web_context_set_web_extensions_directory(context, modules.c_str());
        }
        webkit_web_context_register_uri_scheme(context, kScheme.data(), on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
        g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_init_notification_permissions),
                         this);
        g_signal_connect(context, "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }),
                         nullptr);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        const std::string script = bridge_script(token);
        const std::string allow = std::string(kOrigin) + "/*";
        const gchar* allow_list[] = {allow.c_str(), nullptr};
        WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
        webkit_user_content_manager_register_script_message_handler(ucm, kMessageHandler.data());
        g_signal_connect(ucm, "script-message-received::morvalen", G_CALLBACK(on_message), this);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_enable_html5_local_storage(settings, TRUE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, options.automation);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            gboolean(options.automation), nullptr));
        g_object_unref(ucm);
        g_object_unref(settings);
        const GdkRGBA bg{kMainWindow.bg_red / 255.0, kMainWindow.bg_green / 255.0, kMainWindow.bg_blue / 255.0, 1.0};
        webkit_web_view_set_background_color(view, &bg);

        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                             return nullptr;
                         }),
                         nullptr);
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             static_cast<Impl*>(self)->destroy_window();
                         }),
                         this);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                             static_cast<Impl*>(self)->page_ended();
                             webkit_web_view_load_uri(v, kEntryUrl.data());
                         }),
                         this);
        // A new page acknowledges nothing the old one was sent.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e != WEBKIT_LOAD_COMMITTED) return;
                             static_cast<Impl*>(self)->page_committed();
                         }),
                         this);
        // The UI zooms its terminals itself; the view's own zoom never acts.
        g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
                             if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(v)) != 1.0)
                                 webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(v), 1.0);
                         }),
                         nullptr);
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, "morvalen-main");
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "#morvalen-main { background-color: #0d1117; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        gtk_window_set_title(GTK_WINDOW(window), kMainWindow.title.data());
        gtk_window_set_role(GTK_WINDOW(window), kMainWindow.label.data());
        gtk_window_set_default_size(GTK_WINDOW(window), kMainWindow.width, kMainWindow.height);
        gtk_window_set_resizable(GTK_WINDOW(window), kMainWindow.resizable);
        GdkGeometry geometry{};
        geometry.min_width = kMainWindow.min_width;
        geometry.min_height = kMainWindow.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        GList* icons = nullptr;
        for (int size : {32, 128, 256}) icons = g_list_append(icons, icon_pixbuf(size));
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);

        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             impl->window = nullptr;
                             impl->view = nullptr;
                             gtk_main_quit();
                         }),
                         this);
        caret_rest.start(window);
        webkit_web_view_load_uri(view, kEntryUrl.data());
        gtk_widget_show_all(window);
        return {};
    }
};

WebHost::WebHost(App& app, CommandCall call, HostOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(call), options)) {}

WebHost::~WebHost() = default;

Result<void> WebHost::open_main_window() { return impl_->open(); }

EventSink& WebHost::events() { return impl_->sink; }

void WebHost::on_second_instance(ForwardedLaunch launch, std::optional<std::string> folder) {
    post_to_main([impl = impl_.get(), launch = std::move(launch), folder = std::move(folder)] {
        if (folder) impl->sink.emit("open-cwd", json(*folder).dump(-1, ' ', false, json::error_handler_t::replace));
        if (!impl->window) return;
        gtk_window_deiconify(GTK_WINDOW(impl->window));
        // With the launcher's token the desktop lets the window take the focus, not just flash.
        if (!launch.activation.empty()) gtk_window_set_startup_id(GTK_WINDOW(impl->window), launch.activation.c_str());
        gtk_window_present(GTK_WINDOW(impl->window));
    });
}

void WebHost::install_clipboard_reader() {
    impl_->app.read_clipboard_image = []() -> std::optional<ClipboardImage> {
        if (on_main_thread()) {
            GdkPixbuf* pb = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            auto img = image_of_pixbuf(pb);
            if (pb) g_object_unref(pb);
            return img;
        }
        auto done = std::make_shared<std::promise<std::optional<ClipboardImage>>>();
        auto result = done->get_future();
        post_to_main([done] {
            gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                        +[](GtkClipboard*, GdkPixbuf* pb, gpointer data) {
                                            auto* p = static_cast<std::shared_ptr<std::promise<std::optional<ClipboardImage>>>*>(data);
                                            (*p)->set_value(image_of_pixbuf(pb));
                                            delete p;
                                        },
                                        new std::shared_ptr<std::promise<std::optional<ClipboardImage>>>(done));
        });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return result.get();
    };
}

std::optional<ClipboardImage> image_of_pixbuf(GdkPixbuf* pb) {
    if (!pb || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
        return std::nullopt;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    if (w <= 0 || h <= 0 || channels < (alpha ? 4 : 3)) return std::nullopt;
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    ClipboardImage img;
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* s = src + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
            std::uint8_t* d = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = alpha ? s[3] : 255;
        }
    return img;
}

}  // namespace morvalen::host
