// encode_png_rgba: 8-bit RGBA pixels to PNG bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace morvalen {

// Colour type 6, depth 8, no interlace, IHDR/IDAT/IEND only, fastest deflate,
// adaptive filtering. Bytes beyond width*4*height are ignored; fewer give
// "invalid clipboard image data"; encoder failures (a zero size) "png encode: {e}".
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace morvalen
