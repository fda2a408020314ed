// The local paste store: the pastes folder, the paste timestamp and name rules,
// and the local save. The remote half lives in paste/paste_remote.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvalen {

// Relative to the remote home, with "/" separators.
inline constexpr std::string_view kRemotePastesDir = ".morvalen/pastes";

// ~/.morvalen/pastes; "no home dir" when the home folder is unknown. Creates nothing.
Result<std::filesystem::path> pastes_dir();

// Local time as "%Y%m%d-%H%M%S" (15 characters).
std::string paste_timestamp();

// ext when it is 1 to 5 ASCII letters or digits, else "png".
std::string paste_extension(std::string_view ext);

// The last file-name component of a local path; "image.png" when there is none
// (a root, or a path ending in "..").
std::string image_file_name(std::string_view path);

// Writes bytes as name in the pastes folder (created as needed); the file's full path.
// "create dir: {e}", "write: {e}", or the error of pastes_dir.
Result<std::string> save_local_paste(std::span<const std::uint8_t> bytes, std::string_view name);

// Deletes the regular files (links to regular files included, as links) of the
// local pastes folder; the number deleted. A folder that cannot be listed counts
// as empty; only "no home dir" is an error.
Result<std::uint32_t> clear_local_pastes();

}  // namespace morvalen
