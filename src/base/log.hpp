// The program's own log: one line per message on stderr, "morvalen[module] level: text".
// For failures the program gets past on purpose, so that they are seen where they happen.
// MORVALEN_LOG=debug shows the debug lines too; =warn or =error shows fewer.
#pragma once

#include <string_view>

namespace morvalen::log {

enum class Level { debug, info, warn, error };

// Any thread; a line is written whole.
void write(Level level, std::string_view module, std::string_view text);
bool enabled(Level level);

inline void debug(std::string_view module, std::string_view text) { write(Level::debug, module, text); }
inline void info(std::string_view module, std::string_view text) { write(Level::info, module, text); }
inline void warn(std::string_view module, std::string_view text) { write(Level::warn, module, text); }
inline void error(std::string_view module, std::string_view text) { write(Level::error, module, text); }

}  // namespace morvalen::log
