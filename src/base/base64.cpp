#include "base/base64.hpp"

#include <algorithm>
#include <array>
#include <cstring>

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

// A symbol's value shifted to its place in a group of four, as one lookup each.
constexpr std::array<std::uint32_t, 256> make_placed(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
    return t;
}
constexpr auto kAt0 = make_placed(18), kAt1 = make_placed(12), kAt2 = make_placed(6), kAt3 = make_placed(0);

// Whole groups without padding, known to be valid.
void decode_groups(const char* in, std::size_t groups, std::uint8_t* out) {
    const auto* u = reinterpret_cast<const unsigned char*>(in);
    for (std::size_t g = 0; g < groups; ++g, u += 4, out += 3) {
        const std::uint32_t n = kAt0[u[0]] | kAt1[u[1]] | kAt2[u[2]] | kAt3[u[3]];
        out[0] = static_cast<std::uint8_t>(n >> 16);
        out[1] = static_cast<std::uint8_t>(n >> 8);
        out[2] = static_cast<std::uint8_t>(n);
    }
}

bool is_symbol(unsigned char c) {
    return (c >= 'A' && c <= 'Z') | (c >= 'a' && c <= 'z') | (c >= '0' && c <= '9') | (c == '+') | (c == '/');
}

// Whether every character is of the alphabet (no padding), a block at a time so
// that the compiler can test many at once.
bool all_symbols(std::string_view s) {
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < s.size(); at += kBlock) {
        const std::size_t end = std::min(s.size(), at + kBlock);
        bool ok = true;
        for (std::size_t i = at; i < end; ++i) ok &= is_symbol(static_cast<unsigned char>(s[i]));
        if (!ok) return false;
    }
    return true;
}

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

namespace {

// The reference reading: every check in the order that gives each error its text.
Result<std::vector<std::uint8_t>> decode_checked(std::string_view in) {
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
        if (pad == 2 && (n & 0xFFFF) != 0)
            return err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[i + 1])) + ", offset " +
                       std::to_string(i + 1) + ".");
        if (pad == 1 && (n & 0xFF) != 0)
            return err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[i + 2])) + ", offset " +
                       std::to_string(i + 2) + ".");
        *o++ = static_cast<std::uint8_t>(n >> 16);
        if (pad < 2) *o++ = static_cast<std::uint8_t>(n >> 8);
        if (pad < 1) *o++ = static_cast<std::uint8_t>(n);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace

Result<void> base64_check(std::string_view in) {
    // All but the last group are plain symbols, and the last alone is valid: then
    // the whole is. Anything else takes the reference reading for its error.
    const std::size_t body = in.size() >= 4 ? in.size() - 4 : 0;
    if (in.size() % 4 == 0 && all_symbols(in.substr(0, body)) && decode_checked(in.substr(body))) return {};
    auto r = decode_checked(in);
    if (!r) return r.error();
    return {};
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
    if (auto ok = base64_check(in); !ok) return ok.error();
    std::vector<std::uint8_t> out(base64_decoded_size(in));
    Base64Reader(in).read(out);
    return out;
}

std::size_t Base64Reader::read(std::span<std::uint8_t> into) {
    std::size_t n = 0;
    const auto from_carry = [&] {
        const std::size_t k = std::min(into.size() - n, carry_end_ - carry_at_);
        if (k == 0) return;  // an empty span may have no storage at all
        std::memcpy(into.data() + n, carry_ + carry_at_, k);
        carry_at_ += k;
        n += k;
    };
    from_carry();
    // Whole groups straight into the span, the last (which may be padded) aside.
    const std::size_t plain = text_.size() >= 4 ? text_.size() / 4 - 1 : 0;
    const std::size_t groups = std::min((into.size() - n) / 3, plain);
    decode_groups(text_.data(), groups, into.data() + n);
    n += groups * 3;
    text_.remove_prefix(groups * 4);
    // A group split across the span's end, or the last group.
    if (n < into.size() && !text_.empty()) {
        const std::string_view group = text_.substr(0, 4);
        const std::size_t pad = group.ends_with("==") ? 2 : group.ends_with('=') ? 1 : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 6) | (k < 4 - pad ? kAt3[static_cast<unsigned char>(group[k])] : 0);
        carry_[0] = static_cast<std::uint8_t>(v >> 16);
        carry_[1] = static_cast<std::uint8_t>(v >> 8);
        carry_[2] = static_cast<std::uint8_t>(v);
        carry_at_ = 0;
        carry_end_ = 3 - pad;
        text_.remove_prefix(4);
        from_carry();
    }
    return n;
}

}  // namespace morvalen
