#include "host/web_host.hpp"

#include "host/bridge_script.hpp"
#include "host/event_queue.hpp"
#include "host/main_window.hpp"
#include "host/page_bridge.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {

// The host's rooms, in the order they are made and the reverse of their end: the queue
// delivers to the bridge, the bridge calls into the window's plugins.
struct WebHost::Impl {
    App& app;
    HostOptions options;
    MainLoopSink sink{[this](auto batch, auto ticket) { bridge.deliver(std::move(batch), ticket); }};
    PageBridge bridge;
    MainWindow window;

    Impl(App& a, CommandCall call, HostOptions o)
        : app(a),
          options(std::move(o)),
          bridge(sink, PageBridge::Hooks{std::move(call),
                                         [this](const PluginCall& c, const json& args, Reply done) {
                                             run_plugin(plugin_context(), c, args, std::move(done));
                                         },
                                         options.page_gone}),
          window(sink, options.automation) {}

    PluginContext plugin_context() {
        return PluginContext{window.window(), window.view(), &sink,
                             [this] { post_to_main([this] { window.close(); }); }};
    }

    Result<void> open() {
        // Without the UI build there is no bridge, and the placeholder page calls nothing.
        auto opened = window.open(
            bridge_script(bridge.token(), options.automation).value_or(std::string()),
            MainWindow::Hooks{[this](JSCValue* v) { bridge.on_message(v); }, [this] { bridge.page_committed(); },
                              [this] { bridge.page_ended(); }, [this] { bridge.set_view(nullptr); }});
        bridge.set_view(window.view());
        return opened;
    }
};

WebHost::WebHost(App& app, CommandCall call, HostOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(call), std::move(options))) {}

WebHost::~WebHost() = default;

Result<void> WebHost::open_main_window() { return impl_->open(); }

EventSink& WebHost::events() { return impl_->sink; }

void WebHost::read_output(session::OutputFlow& output) { impl_->sink.read_output(output); }

void WebHost::on_second_instance(ForwardedLaunch launch, std::optional<std::string> folder) {
    post_to_main([impl = impl_.get(), launch = std::move(launch), folder = std::move(folder)] {
        if (folder) impl->sink.emit("open-cwd", json(*folder).dump(-1, ' ', false, json::error_handler_t::replace));
        GtkWidget* window = impl->window.window();
        if (!window) return;
        gtk_window_deiconify(GTK_WINDOW(window));
        // With the launcher's token the desktop lets the window take the focus, not just flash.
        if (!launch.activation.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), launch.activation.c_str());
        gtk_window_present(GTK_WINDOW(window));
    });
}

void WebHost::install_clipboard_reader() { impl_->app.read_clipboard_image = read_clipboard_image; }

}  // namespace morvalen::host
