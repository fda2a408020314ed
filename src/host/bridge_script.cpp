#include "host/bridge_script.hpp"

#include "host/assets.hpp"
#include "host/bridge_protocol.hpp"

namespace morvalen::host {
namespace {

// Writes `value` over every `mark`; false when there is none.
bool write_over(std::string& text, std::string_view mark, std::string_view value) {
    bool found = false;
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
        found = true;
    }
    return found;
}

}  // namespace

std::optional<std::string> bridge_script(std::string_view token, bool automation) {
    const EmbeddedAsset* asset = find_asset(bridge::kBridgeAsset);
    if (!asset) return std::nullopt;
    auto script = decompress_asset(*asset);
    // A bridge that cannot name the token could never call.
    if (!script || !write_over(*script, bridge::kTokenMark, token) ||
        !write_over(*script, bridge::kAutomationMark, automation ? bridge::kAutomationOn : bridge::kAutomationOff))
        return std::nullopt;
    return script;
}

}  // namespace morvalen::host
