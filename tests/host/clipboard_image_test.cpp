/*
 * Turns small generated pixbufs, with and without alpha, into clipboard images and checks every
 * pixel, so that a mistake in row stride, channel count or alpha shows up as a wrong coordinate
 * value.
 */
#include <gtest/gtest.h>

#include "host/clipboard_image.hpp"

namespace morvalen::host {
namespace {

// A pixbuf whose pixel (x, y) is (x, y, x + y[, 200]); GDK pads its rows.
GdkPixbuf* make(int w, int h, bool alpha) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stepped by stride, not w * n: in RGB, pixel (4, 2) starts at 2 * stride +
            // 12, while in the unpadded result it is at (2 * 5 + 4) * 4 = 56.
            guchar* p = px + y * stride + x * n;
            p[0] = guchar(x);
            p[1] = guchar(y);
            p[2] = guchar(x + y);
            if (alpha) p[3] = 200;
        }
    return pb;
}

TEST(ClipboardImage, RowsAreUnpaddedRgbaAndOpaqueWithoutAlpha) {
    for (const bool alpha : {false, true}) {
        GdkPixbuf* pb = make(5, 3, alpha);  // 5 * 3 bytes leaves padding in every row
        auto img = image_of_pixbuf(pb);
        // Released before the image is read, so the image must own its pixels.
        g_object_unref(pb);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 5u);
        EXPECT_EQ(img->height, 3u);
        ASSERT_EQ(img->rgba.size(), 5u * 3u * 4u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const auto* p = &img->rgba[(y * 5 + x) * 4];
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], y);
                EXPECT_EQ(p[2], x + y);
                EXPECT_EQ(p[3], alpha ? 200 : 255);
            }
    }
    EXPECT_FALSE(image_of_pixbuf(nullptr));
}

}  // namespace
}  // namespace morvalen::host
