/*
 * Writes and reads clipboard text for the page and fetches clipboard images as RGBA pixels. A text
 * read answers later, from a GTK callback. An image read returns its result directly, so off the
 * main thread it posts the request to the main loop and blocks until the answer comes. Both image
 * paths convert through image_of_pixbuf.
 */
#include <chrono>
#include <future>
#include <memory>

#include "host/clipboard_image.hpp"
#include "host/event_queue.hpp"
#include "host/gobject_ptr.hpp"
#include "host/plugins/args.hpp"
#include "host/plugins/plugins.hpp"
#include "host/web_host.hpp"

namespace morvalen::host {

void clipboard_op(const std::string& op, const json& args, Reply done) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (op == "write_text") {
        const std::string text = text_arg(args, "text");
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
        gtk_clipboard_store(cb);
        return done(json(nullptr));
    }
    if (op == "read_text") {
        // The Reply moves to the heap because the request outlives this function; the callback
        // takes it back and frees it. A clipboard without text answers null.
        gtk_clipboard_request_text(
            cb,
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                const std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                (*reply)(text ? json(text) : json(nullptr));
            },
            new Reply(std::move(done)));
        return;
    }
    done(err("clipboard." + op + " is not available to the page"));
}

std::optional<ClipboardImage> read_clipboard_image() {
    if (on_main_thread()) {
        // GTK runs the main loop while it waits here, so other handlers may run before this
        // returns.
        const GObjectPtr<GdkPixbuf> pb(gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
        return image_of_pixbuf(pb.get());
    }
    using Promise = std::promise<std::optional<ClipboardImage>>;
    // Shared with the callback, so an answer that comes after the ten-second limit below still
    // finds a live promise.
    auto done = std::make_shared<Promise>();
    auto result = done->get_future();
    post_to_main([done] {
        gtk_clipboard_request_image(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            +[](GtkClipboard*, GdkPixbuf* pb, gpointer data) {
                const std::unique_ptr<std::shared_ptr<Promise>> p(static_cast<std::shared_ptr<Promise>*>(data));
                (*p)->set_value(image_of_pixbuf(pb));
            },
            new std::shared_ptr<Promise>(done));
    });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

std::optional<ClipboardImage> image_of_pixbuf(GdkPixbuf* pb) {
    if (!pb || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
        return std::nullopt;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    if (w <= 0 || h <= 0 || channels < (alpha ? 4 : 3)) return std::nullopt;
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    ClipboardImage img;
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows may be padded, so they are stepped by stride, not by width: with width 3, 3
            // channels and stride 12, the pixel at x 1, y 2 is read at 2*12 + 1*3 = 27 and written
            // at (2*3 + 1)*4 = 28.
            const guchar* s = src + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
            std::uint8_t* d = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = alpha ? s[3] : 255;
        }
    return img;
}

}  // namespace morvalen::host
