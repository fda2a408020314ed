/*
 * Computes the icon pixel by pixel in coordinates from 0 to 1, so that one set of shapes serves
 * any size. Each pixel takes 16 samples: the share inside the square becomes its alpha, and the
 * share of those on the glyph mixes the glyph's colour into the gradient.
 */
#include "host/icon.hpp"

#include <algorithm>
#include <cmath>

namespace morvalen::host {
namespace {

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    // t is the nearest point's place along the segment; the clamp gives strokes round ends. The
    // two ends must differ, or this divides by zero.
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool inside_rounded_square(double x, double y, double r) {
    // The nearest point of the inner square. With r = 0.2, (0.05, 0.5) lies 0.15 from it and is
    // inside; (0.05, 0.05) lies about 0.21 away and is cut off.
    const double cx = std::clamp(x, r, 1.0 - r), cy = std::clamp(y, r, 1.0 - r);
    return std::hypot(x - cx, y - cy) <= r;
}

bool on_glyph(double x, double y) {
    const double w = 0.055;  // half the stroke width
    // ">" as two strokes, "_" as a bar.
    if (segment_distance(x, y, 0.27, 0.33, 0.47, 0.50) <= w) return true;
    if (segment_distance(x, y, 0.47, 0.50, 0.27, 0.67) <= w) return true;
    return x >= 0.52 && x <= 0.76 && y >= 0.62 && y <= 0.62 + 2 * w;
}

}  // namespace

std::vector<std::uint8_t> icon_rgba(int size) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    constexpr int kSamples = 4;
    const double from[3] = {59, 130, 246}, to[3] = {139, 92, 246}, glyph[3] = {13, 17, 23};
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double shape = 0, ink = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) / size, y = (py + (sy + 0.5) / kSamples) / size;
                    if (!inside_rounded_square(x, y, 0.2)) continue;
                    shape += 1;
                    if (on_glyph(x, y)) ink += 1;
                }
            // At size 32, t runs from 1/64 in the first pixel to 63/64 in the last.
            const double t = (px + py + 1.0) / (2.0 * size);
            std::uint8_t* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
            for (int c = 0; c < 3; ++c) {
                const double bg = from[c] + (to[c] - from[c]) * t;
                // Divided by the samples in the shape, not by all 16, so edge colours are not
                // darkened by alpha.
                const double k = shape > 0 ? ink / shape : 0;
                p[c] = static_cast<std::uint8_t>(std::lround(bg + (glyph[c] - bg) * k));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * shape / (kSamples * kSamples)));
        }
    return out;
}

}  // namespace morvalen::host
