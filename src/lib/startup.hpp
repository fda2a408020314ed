// The --cwd option and the process-wide slot that keeps its folder for the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvalen {

// The folder of the first "--cwd FOLDER" or "--cwd=FOLDER", scanning every argument
// from the program path on.
std::optional<std::string> parse_cwd_arg(const std::vector<std::string>& args);

// INITIAL_CWD. Main thread; the slot is written once at start and taken once.
void store_initial_cwd(std::string folder);
std::optional<std::string> take_initial_cwd();

}  // namespace morvalen
