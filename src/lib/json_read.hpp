// Strict readers of JSON values, with the reason texts that every command and
// record reader reports ("invalid type: {found}, expected {exp}", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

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

// Parses compact or pretty JSON text; the reason is the parser's message.
Result<json> parse_json(std::string_view text);

}  // namespace morvalen
