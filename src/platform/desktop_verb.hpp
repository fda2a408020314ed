// The folder verb "Open in Morvalen": the file manager's entry that starts this
// program with --cwd and the chosen folder.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace morvalen::platform {

inline constexpr std::string_view kFolderVerbLabel = "Open in Morvalen";

// The running program's own path, or "current_exe: {err}".
Result<std::string> current_exe();

// Installs (or rewrites) the verb so that it starts the program at exe_path.
// Fails with "current_exe: {err}" or "create {path}: {err}"; on failure nothing
// that was installed before is touched. Main thread.
Result<void> install_folder_verb();
Result<void> install_folder_verb(std::string_view exe_path);

// Removes the verb; a verb that is not there, or cannot be removed, is no failure.
void remove_folder_verb();

// Whether the verb is installed; any failure to tell answers false.
bool folder_verb_installed();

}  // namespace morvalen::platform
