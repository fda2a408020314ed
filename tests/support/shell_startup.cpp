#include "support/hermetic_home.hpp"

#include <filesystem>
#include <fstream>

namespace morvalen::testing {
namespace fs = std::filesystem;

void write_shell_startup_files(const fs::path& home) {
    fs::create_directories(home);
    // A plain prompt and nothing else. No .bash_profile: a login bash reads .profile,
    // which tests may replace with their own.
    std::ofstream(home / ".bashrc") << "PS1='$ '\n";
    std::ofstream(home / ".profile") << "[ -n \"$BASH_VERSION\" ] && . \"$HOME/.bashrc\"\n";
    std::ofstream(home / ".zshrc") << "PS1='$ '\n";
}

}  // namespace morvalen::testing
