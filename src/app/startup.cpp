/*
 * Picks a folder out of launch arguments, and separately holds one folder in a mutex-guarded slot
 * that reading empties.
 */
#include "app/startup.hpp"

#include <filesystem>
#include <mutex>
#include <string_view>

namespace morvalen {
namespace {

std::mutex g_initial_cwd_mu;
std::optional<std::string> g_initial_cwd;

}  // namespace

std::optional<std::string> parse_cwd_arg(const std::vector<std::string>& args) {
    constexpr std::string_view kOpt = "--cwd";
    constexpr std::string_view kEq = "--cwd=";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == kOpt) {
            // The next argument is taken whatever it looks like: "--cwd --x" gives "--x".
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        if (a.starts_with(kEq)) return std::string(a.substr(kEq.size()));
    }
    return std::nullopt;
}

void store_initial_cwd(std::string folder) {
    std::lock_guard lock(g_initial_cwd_mu);
    g_initial_cwd = std::move(folder);
}

std::optional<std::string> take_initial_cwd() {
    std::lock_guard lock(g_initial_cwd_mu);
    auto out = std::move(g_initial_cwd);
    // A moved-from optional still holds a value, so without the reset a second take would return a
    // leftover string.
    g_initial_cwd.reset();
    return out;
}

std::optional<std::string> forwarded_folder(const host::ForwardedLaunch& launch) {
    auto folder = parse_cwd_arg(launch.args);
    if (!folder || folder->empty()) return folder;
    const std::filesystem::path p(*folder);
    // From /home/a, "../b" becomes /home/b, worked out on the text alone without following links.
    if (p.is_absolute() || launch.cwd.empty()) return folder;
    return (std::filesystem::path(launch.cwd) / p).lexically_normal().string();
}

}  // namespace morvalen
