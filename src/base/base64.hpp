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

// Checks the text as base64_decode reads it, with the same error, decoding nothing.
Result<void> base64_check(std::string_view text);
constexpr std::size_t base64_decoded_size(std::string_view text) {
    const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    return text.size() / 4 * 3 - pad;
}

// Hands out the bytes of a text that base64_check accepts, piece by piece.
class Base64Reader {
public:
    explicit Base64Reader(std::string_view checked) : text_(checked) {}
    // Fills the span from its start; fewer bytes only at the end (0 when done).
    std::size_t read(std::span<std::uint8_t> into);

private:
    std::string_view text_;
    std::uint8_t carry_[3] = {};  // the bytes of a group that did not fit
    std::size_t carry_at_ = 0, carry_end_ = 0;
};

}  // namespace morvalen
