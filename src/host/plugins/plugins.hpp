// The page's plugin operations: each plugin one function, in a file of its own. The
// permission set (host/permissions.hpp) has admitted the call before it gets here.
// Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "base/app.hpp"
#include "base/command_call.hpp"
#include "base/event_sink.hpp"
#include "host/permissions.hpp"

namespace morvalen::host {

// What an operation may reach of the window.
struct PluginContext {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    EventSink* sink = nullptr;
    std::function<void()> close_window;  // later, on the main loop
};

void run_plugin(const PluginContext& ctx, const PluginCall& call, const json& args, Reply done);

void dialog_op(GtkWidget* window, const std::string& op, const json& args, Reply done);
void opener_op(const std::string& op, const json& args, Reply done);
void clipboard_op(const std::string& op, const json& args, Reply done);
void window_op(const PluginContext& ctx, const std::string& op, const json& args, Reply done);
void notification_op(WebKitWebView* view, const std::string& op, const json& args, Reply done);
void event_op(EventSink& sink, const std::string& op, const json& args, Reply done);
void app_op(const std::string& op, Reply done);

// The pieces of them that decide.
// A file chooser's pattern for an extension, in any letter case ("*" for any file).
std::string extension_pattern(const std::string& extension);
// The local path an opener operation opens: the path argument (or the first of
// "paths"), or for reveal_item_in_dir its folder.
Result<std::string> opener_path(const std::string& op, const json& args);
// Opens a URI with the desktop's default for it.
Result<json> launch_uri(const std::string& uri);
// The page's script that shows a notification.
std::string notification_script(const json& args);

// The clipboard's image, read on the main loop from any thread.
std::optional<ClipboardImage> read_clipboard_image();

}  // namespace morvalen::host
