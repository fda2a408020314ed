// Whole-file reads and writes of local files, with the system's error text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace morvalen::sftp {

// Size from the file's metadata, reserved before reading; "out of memory" when it cannot be.
Result<std::vector<std::uint8_t>> read_local_file(const std::string& path);
// Creates or truncates the file (0666 less the umask), writes every byte, closes. No folder is made.
Result<void> write_local_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace morvalen::sftp
