// The window "main" with its web view: the asset scheme, the bridge, the plugins,
// window events, and event delivery to the page. Main thread only unless noted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.hpp"
#include "base/command_call.hpp"
#include "host/single_instance.hpp"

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
    // A later launch of the program and the folder it asks to open (any thread).
    void on_second_instance(ForwardedLaunch launch, std::optional<std::string> folder);
    // Fills app.read_clipboard_image.
    void install_clipboard_reader();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Runs fn on the GTK main loop (any thread).
void post_to_main(std::function<void()> fn);

}  // namespace morvalen::host
