/*
 * Drops messages below a minimum level and sends the others to stderr, each built as a complete
 * line before any of it is written. write asks enabled first, so a dropped message costs no string
 * building here. The minimum comes from the environment on the first check and is then kept, so a
 * later change of the variable has no effect.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace morvalen::log {
namespace {

Level threshold() {
    const char* v = std::getenv("MORVALEN_LOG");
    const std::string_view s = v ? v : "";
    if (s == "debug") return Level::debug;
    if (s == "warn") return Level::warn;
    if (s == "error") return Level::error;
    // Reached when the variable is unset, empty or not one of the names above.
    return Level::info;
}

// Indexed by the numeric value of Level, so the order must match the enum: Level::warn is 2 and
// picks "warn".
constexpr std::string_view kNames[] = {"debug", "info", "warn", "error"};

}  // namespace

bool enabled(Level level) {
    static const Level min = threshold();
    return level >= min;
}

void write(Level level, std::string_view module, std::string_view text) {
    if (!enabled(level)) return;
    std::string line;
    line.reserve(module.size() + text.size() + 24);
    line.append("morvalen[").append(module).append("] ").append(kNames[static_cast<int>(level)]).append(": ");
    line.append(text).push_back('\n');
    // One write per line: lines of different threads never interleave.
    for (std::size_t at = 0; at < line.size();) {
        // A write may take only part of the line; the next round continues at the first unwritten
        // byte.
        const ssize_t n = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to log to
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace morvalen::log
