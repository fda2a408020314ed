// servers.toml text: the strict reader and the fixed-layout writer of Config.
#pragma once

#include <string>
#include <string_view>

#include "config/records.hpp"

namespace morvalen::config {

// A syntax error names the line and column; a record error gives the reader's reason.
Result<Config> parse_config_toml(std::string_view text);

// The document in the file's one layout: root values, [settings],
// [settings.keybinds], then [[folders]] and [[servers]] in list order.
std::string config_to_toml(const Config& config);

}  // namespace morvalen::config
