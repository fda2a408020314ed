/*
 * Converts a Windows path's native UTF-16 text to UTF-8 through to_utf8.
 */
#include "config/text.hpp"
#include "platform/windows/text.hpp"

namespace morvalen::config {

std::string path_text(const std::filesystem::path& p) { return platform::windows::to_utf8(p.native()); }

}  // namespace morvalen::config
