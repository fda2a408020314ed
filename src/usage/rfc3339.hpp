// Instants in UTC and the RFC 3339 date-time reader of the usage logs.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvalen::usage {

// An instant in UTC.
struct Instant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;
    auto operator<=>(const Instant&) const = default;
};

// RFC 3339 date-time with a zone ("T", "t" or a blank between date and time).
// Fraction digits past the ninth are read and dropped.
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace morvalen::usage
