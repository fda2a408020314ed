// Strict readers of JSON values, with the reason texts that every command and
// record reader reports ("invalid type: {found}, expected {exp}", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvalen {

using json = nlohmann::ordered_json;  // keeps members in insertion order

// How a value is named inside a reason: string "x", integer `5`, floating point `1.5`,
// boolean `true`, null, sequence, map.
std::string describe_json(const json& v);

Error invalid_type(const json& found, std::string_view expected);
Error invalid_value(const json& found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view name);

Result<std::string> read_string(const json& v);
Result<std::optional<std::string>> read_opt_string(const json& v);  // null means none
Result<bool> read_bool(const json& v);
Result<std::uint16_t> read_u16(const json& v);
Result<std::uint32_t> read_u32(const json& v);
Result<std::uint64_t> read_u64(const json& v);
Result<std::vector<std::string>> read_string_list(const json& v);

// Deepest nesting of arrays and objects any reader accepts; far beyond any real
// record, far below what a recursive walk of the tree could not take.
inline constexpr int kMaxJsonDepth = 128;

// Parses JSON text; the reason is the parser's message, or the nesting limit's.
Result<json> parse_json(std::string_view text);

// Parses JSON text without ever building a value nested deeper than
// kMaxJsonDepth: such values are left out and too_deep is set. A syntax error
// gives a discarded value.
json parse_json_within_depth(std::string_view text, bool& too_deep);
// The same; a text with room past its end (as repair_json_text gives) is read in
// place rather than copied.
json parse_json_within_depth(const std::string& text, bool& too_deep);

// The text with every escape of a lone UTF-16 surrogate (a high one without its low one, or a low one alone)
// and every byte that is not part of valid UTF-8 inside a string replaced by
// U+FFFD, so that the parser reads what a page's JSON.stringify wrote.
std::string repair_json_text(std::string_view text);

}  // namespace morvalen
