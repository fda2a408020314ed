// The page's half of the bridge (ui/src/bridge), built with the UI and embedded among its
// assets; injected at document start into the top frame of our origin only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::host {

// The script with this launch's token (messages without it are refused) and whether the
// program runs with --automation; none when the UI was built without it.
std::optional<std::string> bridge_script(std::string_view token, bool automation);

}  // namespace morvalen::host
