#include "paste/png_encode.hpp"

#include <csetjmp>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

namespace morvalen {
namespace {

struct Sink {
    std::vector<std::uint8_t> out;
    std::string error;
};

void on_error(png_structp png, png_const_charp msg) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    sink->error = msg ? msg : "unknown error";
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t len) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->out.insert(sink->out.end(), data, data + len);
}
void on_flush(png_structp) {}

std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// libpng shrinks the deflate window of a small image and says so in the zlib header
// (0x58 0x09 for a 40 x 30 image). The header of every image declares the full 32 KiB
// window and the fastest level, 0x78 0x01: a window at least as large as the one the
// data was compressed with is always right, and the header is outside the stream's
// checksum. Only the first IDAT chunk's CRC changes with it.
void declare_full_window(std::vector<std::uint8_t>& png) {
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t len = read_be32(&png[pos]);
        if (pos + 12 + len > png.size()) return;
        std::uint8_t* type = &png[pos + 4];
        if (std::memcmp(type, "IDAT", 4) != 0) {
            pos += 12 + len;
            continue;
        }
        if (len < 2 || (type[4] & 0x0F) != Z_DEFLATED || (type[4] >> 4) > 7) return;
        type[4] = 0x78;
        type[5] = 0x01;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, static_cast<uInt>(4 + len));
        for (int i = 0; i < 4; ++i) type[4 + len + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        return;
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height) {
    std::uint64_t expected = 0;
    if (__builtin_mul_overflow(std::uint64_t(width), std::uint64_t(4), &expected) ||
        __builtin_mul_overflow(expected, std::uint64_t(height), &expected) || expected > rgba.size())
        return err("invalid clipboard image data");
    // One copy of the pixels for the encoder; the caller's bytes stay as they are.
    const std::vector<std::uint8_t> pixels(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(expected));

    // Built before setjmp: nothing the error path destroys changes after it.
    std::vector<png_const_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t(y) * width * 4;

    Sink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!png) return err("png encode: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return err("png encode: out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return err("png encode: " + sink.error);
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    declare_full_window(sink.out);
    return std::move(sink.out);
}

}  // namespace morvalen
