/*
 * Prices one counted line by picking its family's rates and summing four products; a family other
 * than Opus or Haiku gets the Sonnet rates.
 */
#include "usage/prices.hpp"

namespace morvalen::usage {

namespace {

struct Prices {
    double input, output, cache_write, cache_read;  // USD per million tokens
};
constexpr Prices kSonnet{3, 15, 3.75, 0.3};
constexpr Prices kOpus{15, 75, 18.75, 1.5};
constexpr Prices kHaiku{0.8, 4, 1.0, 0.08};

}  // namespace

double line_cost(const LineUsage& u) {
    const Prices& p = u.family == Family::Opus ? kOpus : u.family == Family::Haiku ? kHaiku : kSonnet;
    // For example, 1000 Sonnet input tokens cost 1000 * (3 / 1e6), about 0.003.
    const double in = static_cast<double>(u.input) * (p.input / 1e6);
    const double out = static_cast<double>(u.output) * (p.output / 1e6);
    const double cw = static_cast<double>(u.cache_write) * (p.cache_write / 1e6);
    const double cr = static_cast<double>(u.cache_read) * (p.cache_read / 1e6);
    // Regrouping could change the last bits of the floating-point sum.
    return ((in + out) + cw) + cr;
}

}  // namespace morvalen::usage
