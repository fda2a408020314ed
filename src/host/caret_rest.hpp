// The page's text caret (the terminal's hidden input among them) blinks as the desktop
// says, but the web view keeps it blinking for ever: each blink repaints the page, which
// under a software renderer costs a good share of a core at rest. Like the desktop's own
// text fields, it stops after the desktop's blink timeout without a key or a click, and
// starts again with the next one.
#pragma once

#include <gtk/gtk.h>

namespace morvalen::host {

class CaretRest {
public:
    CaretRest() = default;
    CaretRest(const CaretRest&) = delete;
    CaretRest& operator=(const CaretRest&) = delete;
    ~CaretRest();
    // Watches the window's keys and clicks; the window must not outlive this.
    void start(GtkWidget* window);

private:
    void activity();

    // Switching the blink off makes the web view ask for frames without end; a blink
    // a day is as still.
    static constexpr gint kRestingBlinkMs = 24 * 60 * 60 * 1000;
    GtkSettings* settings_ = nullptr;
    gint blink_ms_ = 1200;
    guint timeout_s_ = 0;
    guint timer_ = 0;
    bool resting_ = false;
};

}  // namespace morvalen::host
