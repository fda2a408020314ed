// The price tables: what a counted line's tokens cost, per model family.
#pragma once

#include <cstdint>

namespace morvalen::usage {

enum class Family : std::uint8_t { Sonnet, Opus, Haiku };

// One counted line.
struct LineUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t cache_read = 0;
    Family family = Family::Sonnet;
    bool operator==(const LineUsage&) const = default;
};

// The line's cost in US dollars: each count times its price per token, added in the order
// input, output, cache write, cache read.
double line_cost(const LineUsage& u);

}  // namespace morvalen::usage
