/*
 * Works out per-user and program folders from the environment, the passwd database and /proc,
 * without creating them or checking that they exist.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace morvalen::platform {

Result<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed limit, hence the fallback size; pw_dir points into
    // this buffer, so the path is copied out before returning.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return err("no home dir");
}

Result<std::filesystem::path> roaming_dir() {
    // Relative values are to be ignored by the base-directory rules.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    auto home = home_dir();
    if (!home) return home.error();
    // With HOME=/home/a and XDG_CONFIG_HOME unset or relative, this gives /home/a/.config.
    return *home / ".config";
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    // Passing ec turns an unreadable link into nullopt instead of an exception.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace morvalen::platform
