/*
 * Stops the caret's blinking after a quiet period by changing GTK's cursor blink time, and
 * restores it on the next key or click. Each input restarts a one-shot timer; when it fires, the
 * long resting interval is set.
 */
#include "host/caret_rest.hpp"

namespace morvalen::host {

void CaretRest::start(GtkWidget* window) {
    settings_ = gtk_settings_get_default();
    if (!settings_) return;
    gboolean blink = FALSE;
    gint timeout = 0;
    g_object_get(settings_, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, "gtk-cursor-blink-time",
                 &blink_ms_, nullptr);
    // With blinking off or no positive timeout, no handler is connected and no timer runs.
    if (!blink || timeout <= 0) return;
    timeout_s_ = static_cast<guint>(timeout);
    const auto on_input = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<CaretRest*>(self)->activity();
        // FALSE lets the event travel on to the window's other handlers.
        return FALSE;
    };
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_input), this);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_input), this);
    activity();
}

CaretRest::~CaretRest() {
    // The timer's callback holds this pointer, so it must not outlive the object.
    if (timer_) g_source_remove(timer_);
}

void CaretRest::activity() {
    if (resting_) {
        resting_ = false;
        g_object_set(settings_, "gtk-cursor-blink-time", blink_ms_, nullptr);
    }
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add_seconds(
        timeout_s_,
        +[](gpointer self) -> gboolean {
            auto* rest = static_cast<CaretRest*>(self);
            // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep activity
            // and the destructor from removing it again.
            rest->timer_ = 0;
            rest->resting_ = true;
            g_object_set(rest->settings_, "gtk-cursor-blink-time", kRestingBlinkMs, nullptr);
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace morvalen::host
