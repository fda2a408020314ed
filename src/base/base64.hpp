// Standard base64 (RFC 4648 section 4) with canonical padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvalen {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The same into `out`, which holds base64_size(bytes.size()) characters.
void base64_encode_to(std::span<const std::uint8_t> bytes, char* out);
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Strict decoder: padding required, no whitespace, no non-zero trailing bits.
// The error text is the decoder's reason alone; callers add their prefix.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace morvalen
