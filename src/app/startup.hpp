// The --cwd option, the process-wide slot that keeps its folder for the page, and
// the folder a later launch hands over.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/single_instance.hpp"

namespace morvalen {

// The folder of the first "--cwd FOLDER" or "--cwd=FOLDER", scanning every argument
// from the program path on.
std::optional<std::string> parse_cwd_arg(const std::vector<std::string>& args);

// INITIAL_CWD. Main thread; the slot is written once at start and taken once.
void store_initial_cwd(std::string folder);
std::optional<std::string> take_initial_cwd();

// The folder of the launch's --cwd, a relative one resolved against the launch's
// own working folder (the running instance's would name the wrong folder).
// The empty text stays empty.
std::optional<std::string> forwarded_folder(const host::ForwardedLaunch& launch);

}  // namespace morvalen
