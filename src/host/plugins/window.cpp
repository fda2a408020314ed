/*
 * Carries out window operations on the GTK window through a chain of name checks, first those that
 * change the window, then those that report on it. Some answers come from live GTK state and
 * others are fixed, and a name that matches nothing gets an error.
 */
#include "host/identity.hpp"
#include "host/plugins/args.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {

void window_op(const PluginContext& ctx, const std::string& op, const json& args, Reply done) {
    GtkWidget* window = ctx.window;
    GtkWindow* w = GTK_WINDOW(window);
    // There is no GdkWindow until the widget is realized; state is then 0, and is_minimized and
    // is_fullscreen answer false.
    GdkWindow* gw = gtk_widget_get_window(window);
    const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    if (op == "set_title") {
        gtk_window_set_title(w, text_arg(args, "title").c_str());
        return done(json(nullptr));
    }
    if (op == "destroy") {
        // Replies before asking for the close, which runs later on the main loop.
        done(json(nullptr));
        ctx.close_window();
        return;
    }
    if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return done(json(nullptr));
    }
    if (op == "title") return done(json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    // gboolean is an int, so without the bool conversion the JSON would hold 1 or 0 instead of
    // true or false.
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
        // GTK sizes are in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
        const int scale = gtk_widget_get_scale_factor(window);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return done(json{{"width", width * scale}, {"height", height * scale}});
    }
    if (op == "get_all_windows") return done(json::array({kMainWindow.label}));
    done(err("window." + op + " is not available in this build"));
}

}  // namespace morvalen::host
