// UTF-8 helpers shared by the configuration readers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvalen::config {

bool is_valid_utf8(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
#ifdef _WIN32
// Windows paths are UTF-16; an unpaired surrogate becomes U+FFFD.
std::string path_text(const std::filesystem::path& p);
#else
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }
#endif

// Unicode White_Space.
bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view s);
// Byte index of the first white-space character, or npos; its length in len.
std::size_t find_unicode_space(std::string_view s, std::size_t from, std::size_t& len);

}  // namespace morvalen::config
