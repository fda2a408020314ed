// Whole-file reads of local files that another party may control: never blocks
// on a FIFO or device, refuses what is not a regular file, and caps the size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace morvalen {

// Far above any real configuration file; a larger one is refused, not read.
inline constexpr std::uint64_t kConfigFileLimit = 16ull << 20;
// Far above any real picture a user drops or picks.
inline constexpr std::uint64_t kImageFileLimit = 512ull << 20;

// The system's message for an errno value followed by " (os error N)".
std::string os_error(int code);
// The system's message alone.
std::string os_message(int code);

// The bytes of the regular file at path (links followed); none when nothing
// exists there. A FIFO, device or socket, a folder, a link loop, no access or a
// file over limit bytes is an error holding the reason; describe words a
// system error.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                     std::string (*describe)(int) = os_error);

}  // namespace morvalen
