// Minimal shell start-up files for the homes that tests give to shells.
#pragma once

#include <filesystem>

namespace morvalen::testing {

// .bashrc, .profile and .zshrc that set a plain prompt and nothing else.
void write_shell_startup_files(const std::filesystem::path& home);

}  // namespace morvalen::testing
