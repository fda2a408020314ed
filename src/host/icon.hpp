// The application icon, drawn in code: a rounded square with a blue-to-violet
// diagonal gradient and a dark prompt glyph (">_").
#pragma once

#include <cstdint>
#include <vector>

namespace morvalen::host {

// size x size pixels, 8-bit RGBA, rows top to bottom (32 gives the 4,096-byte window icon).
std::vector<std::uint8_t> icon_rgba(int size);

}  // namespace morvalen::host
