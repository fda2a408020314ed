#include "base/base64.hpp"

#include <array>

namespace morvalen {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

void base64_encode_to(std::span<const std::uint8_t> in, char* out) {
    std::size_t o = 0, i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = kAlphabet[n & 63];
    }
    if (std::size_t rest = in.size() - i; rest > 0) {
        std::uint32_t n = in[i] << 16;
        if (rest == 2) n |= in[i + 1] << 8;
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out[o++] = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> in) {
    std::string out(base64_size(in.size()), '\0');
    base64_encode_to(in, out.data());
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
    if (in.size() % 4 != 0) {
        // Symbols are checked first; a lone trailing symbol is a length error, two
        // or three are missing padding.
        for (std::size_t i = 0; i < in.size(); ++i) {
            const auto c = static_cast<unsigned char>(in[i]);
            if (c != '=' && kTable[c] < 0)
                return err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
        }
        if (in.size() % 4 == 1) return err("Invalid input length: " + std::to_string(in.size()));
        return err("Invalid padding");
    }
    std::vector<std::uint8_t> out(in.size() / 4 * 3);
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        int pad = 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            if (c == '=') {
                // Padding only in the last group, only in its last two places, and only trailing.
                if (!last || k < 2) return err("Invalid padding");
                ++pad;
                n <<= 6;
                continue;
            }
            if (pad > 0) return err("Invalid padding");
            const int v = kTable[c];
            if (v < 0) return err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i + k) + ".");
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        if (pad == 2 && (n & 0xFFFF) != 0) return err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[i + 1])) + ", offset " + std::to_string(i + 1) + ".");
        if (pad == 1 && (n & 0xFF) != 0) return err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[i + 2])) + ", offset " + std::to_string(i + 2) + ".");
        *o++ = static_cast<std::uint8_t>(n >> 16);
        if (pad < 2) *o++ = static_cast<std::uint8_t>(n >> 8);
        if (pad < 1) *o++ = static_cast<std::uint8_t>(n);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace morvalen
