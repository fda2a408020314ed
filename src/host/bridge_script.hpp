// The page-side half of the bridge, injected at document start into the top frame
// of our origin only.
#pragma once

#include <string>
#include <string_view>

namespace morvalen::host {

// The message handler the script posts to.
inline constexpr std::string_view kMessageHandler = "morvalen";

// The script with this launch's token; messages without it are refused.
std::string bridge_script(std::string_view token);

}  // namespace morvalen::host
