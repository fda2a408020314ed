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

// Strict decoder: padding required, no whitespace, no non-zero trailing bits.
// The error text is the decoder's reason alone; callers add their prefix.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace morvalen
