// The window "main" and its web view: the web context and its data folders, the
// injected bridge script, the view's settings and signals, the window's looks, its
// close request and its end. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "host/caret_rest.hpp"
#include "host/drag_drop.hpp"
#include "host/gobject_ptr.hpp"

namespace morvalen::host {

class MainWindow {
public:
    struct Hooks {
        std::function<void(JSCValue*)> message;  // the bridge script posted this
        std::function<void()> page_committed;    // a page (the first or a new one) is shown
        std::function<void()> page_ended;        // its web process died; the page loads again
        std::function<void()> closed;            // the window and its view are gone
    };
    MainWindow(EventSink& sink, bool automation) : sink_(sink), automation_(automation), drag_(sink) {}
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and starts loading the entry page with the script injected.
    // An error text on failure.
    Result<void> open(const std::string& bridge_script, Hooks hooks);
    // Destroys the window once, which ends the main loop.
    void close();

    GtkWidget* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

private:
    Result<void> make_context();
    void make_view(const std::string& bridge_script);
    void make_window();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    EventSink& sink_;
    const bool automation_;
    Hooks hooks_;
    GObjectPtr<WebKitWebContext> context_;
    GtkWidget* window_ = nullptr;    // GTK's own until destroyed
    WebKitWebView* view_ = nullptr;  // the window's child
    bool closing_ = false;
    CaretRest caret_rest_;
    DragDrop drag_;
};

}  // namespace morvalen::host
