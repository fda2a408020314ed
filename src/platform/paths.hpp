// Known folders: the user's home, the per-user configuration folder and the
// folder of the running executable.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace morvalen::platform {

// $HOME when set and not empty, else the password database's entry; "no home dir" otherwise.
Result<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; fails as home_dir does.
Result<std::filesystem::path> roaming_dir();

// The folder holding the running executable; none when the system cannot tell.
std::optional<std::filesystem::path> executable_dir();

}  // namespace morvalen::platform
