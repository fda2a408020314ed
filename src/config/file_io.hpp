// Whole-file reads and atomic whole-file writes with the system's error texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/file_read.hpp"
#include "base/result.hpp"

namespace morvalen::config {

#ifdef _WIN32
// The system's message for a Windows error code followed by " (os error N)".
std::string os_error(int code);
#else
using morvalen::os_error;
#endif

// The file's bytes; none when nothing exists at the path. Any other failure
// (a folder, FIFO or device at the path, no access, a file far too large for a
// configuration file) is an error holding the reason; none of them blocks.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// The reason a write of more than kConfigFileLimit bytes is refused with.
inline std::string too_large_to_read() {
    return "the file would be larger than " + std::to_string(kConfigFileLimit >> 20) + " MiB";
}

// Writes content to a new 0600 temporary file beside path, flushes it to disk and
// renames it over path, so readers see the old or the new file, never a part.
// A link at path is followed, and an existing file keeps its permission bits.
// Content larger than the reader takes is refused, and the file stays as it was.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace morvalen::config
