// The window host: the window "main" and its page, the bridge between the page and the
// commands, and event delivery to the page. Its rooms are the files beside this one
// (main_window, page_bridge, event_queue, asset_scheme, navigation, drag_drop, plugins/).
// Main thread only unless noted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.hpp"
#include "base/command_call.hpp"
#include "host/single_instance.hpp"

namespace morvalen::session {
class OutputFlow;
}

namespace morvalen::host {

struct HostOptions {
    bool automation = false;  // let WebDriver control the view
    // Main thread: the page was replaced or its process died; what it opened is nobody's.
    std::function<void()> page_gone;
};

class WebHost {
public:
    // `call` reaches the commands; it runs on the main thread.
    WebHost(App& app, CommandCall call, HostOptions options);
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Creates the window and starts loading the entry page. An error text on failure.
    Result<void> open_main_window();
    // The sink to install as app.events: any thread, delivered in emission order.
    EventSink& events();
    // Main thread, once: the page takes the sessions' output from `output` from now on.
    void read_output(session::OutputFlow& output);
    // A later launch of the program and the folder it asks to open (any thread).
    void on_second_instance(ForwardedLaunch launch, std::optional<std::string> folder);
    // Fills app.read_clipboard_image.
    void install_clipboard_reader();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Runs fn on the GTK main loop (any thread; defined in event_queue.cpp).
void post_to_main(std::function<void()> fn);

}  // namespace morvalen::host
