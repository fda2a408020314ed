/*
 * Turns GTK's drag signals on the web view into drag-enter, drag-leave and drag-drop events for
 * the sink. Motion reports the enter once. A drop only asks for the data; the paths come in
 * on_data_received, which ends the drag and clears the state. dropping_ covers the time between
 * the two, so that the leave around a drop is not reported. Drags that external_file_drag turns
 * down pass on to the view's other handlers.
 */
#include "host/drag_drop.hpp"

#include "host/gobject_ptr.hpp"
#include "host/web_host.hpp"

namespace morvalen::host {
namespace {

bool external_file_drag(GdkDragContext* ctx) {
    // GTK knows a source widget only for a drag that began in this program.
    if (gtk_drag_get_source_widget(ctx)) return false;
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
        const GText name(gdk_atom_name(GDK_POINTER_TO_ATOM(l->data)));
        if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> paths_of_uris(gchar** uris) {
    std::vector<std::string> out;
    for (gchar** u = uris; u && *u; ++u)
        if (const GText path(g_filename_from_uri(*u, nullptr, nullptr)); path) out.emplace_back(path.get());
    return out;
}

void DragDrop::attach(WebKitWebView* view) {
    view_ = view;
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this);
}

json DragDrop::position(int x, int y) const {
    // GTK gives logical pixels, the page gets device pixels: x = 100 at scale 2 becomes 200.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    return json{{"x", x * scale}, {"y", y * scale}};
}

gboolean DragDrop::on_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* dd = static_cast<DragDrop*>(self);
    if (!external_file_drag(ctx)) return FALSE;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    // Motion repeats as the pointer moves; inside_ lets only the first one through. The paths stay
    // empty because the data is not fetched before the drop.
    if (!dd->inside_) {
        dd->inside_ = true;
        dd->sink_.emit("drag-enter", json{{"paths", json::array()}, {"position", dd->position(x, y)}}.dump());
    }
    return TRUE;
}

void DragDrop::on_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer self) {
    auto* dd = static_cast<DragDrop*>(self);
    if (!external_file_drag(ctx)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop: report it only when no drop follows.
    post_to_main([dd] {
        // Runs on a later turn of the loop, by when a drop that followed has set dropping_.
        if (dd->inside_ && !dd->dropping_) {
            dd->inside_ = false;
            dd->sink_.emit("drag-leave", "null");
        }
    });
}

gboolean DragDrop::on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* dd = static_cast<DragDrop*>(self);
    if (!external_file_drag(ctx)) return FALSE;
    // Marks the drag as ours, so that on_data_received leaves data others asked for alone.
    g_object_set_data(G_OBJECT(ctx), "morvalen-drop", GINT_TO_POINTER(1));
    dd->dropping_ = true;
    dd->drop_x_ = x;
    dd->drop_y_ = y;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void DragDrop::on_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                guint time, gpointer self) {
    auto* dd = static_cast<DragDrop*>(self);
    if (!g_object_get_data(G_OBJECT(ctx), "morvalen-drop")) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const GStrv uris(gtk_selection_data_get_uris(data));
    const auto paths = paths_of_uris(uris.get());
    // Without a usable path the source is told the drop failed. Nothing asks it to delete, as this
    // is a copy.
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    dd->inside_ = false;
    dd->dropping_ = false;
    // File names may hold bytes that are not UTF-8, on which a plain dump would throw. With no
    // path, a leave closes the enter the page has seen.
    if (!paths.empty())
        dd->sink_.emit("drag-drop", json{{"paths", paths}, {"position", dd->position(dd->drop_x_, dd->drop_y_)}}.dump(
                                        -1, ' ', false, json::error_handler_t::replace));
    else dd->sink_.emit("drag-leave", "null");
}

}  // namespace morvalen::host
