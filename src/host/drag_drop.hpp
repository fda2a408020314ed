// Drag and drop: external file drags become the page's drag events with local paths;
// WebKit never sees them, so its own drop cannot navigate. Drags inside the page stay
// WebKit's. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "base/json_read.hpp"

namespace morvalen::host {

// Local paths of a text/uri-list drop; URIs that name no local file are left out.
std::vector<std::string> paths_of_uris(gchar** uris);

class DragDrop {
public:
    explicit DragDrop(EventSink& sink) : sink_(sink) {}
    DragDrop(const DragDrop&) = delete;
    DragDrop& operator=(const DragDrop&) = delete;

    // Takes the view's drag signals; the view must not outlive this.
    void attach(WebKitWebView* view);

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer self);
    static gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
    static void on_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer self);
    json position(int x, int y) const;

    EventSink& sink_;
    WebKitWebView* view_ = nullptr;
    bool inside_ = false;
    bool dropping_ = false;
    int drop_x_ = 0, drop_y_ = 0;
};

}  // namespace morvalen::host
