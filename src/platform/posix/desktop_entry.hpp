// Text rules of freedesktop desktop entries used by the folder verb.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvalen::platform::detail {

// One Exec argument, double-quoted with its reserved characters escaped and its
// percent signs doubled, then escaped as a desktop-entry string value. None when
// the text holds a control character that a desktop entry cannot carry.
std::optional<std::string> exec_quote(std::string_view arg);

// The whole entry for a program path; none as for exec_quote.
std::optional<std::string> folder_verb_entry(std::string_view exe_path);

// KDE's service menu for folders and folder backgrounds; none as for exec_quote.
std::optional<std::string> kde_service_menu(std::string_view exe_path);

// One of Nemo's actions: on a selected folder (background false) or on the open
// folder's background; none when the path holds a control character or a percent sign.
std::optional<std::string> nemo_action(std::string_view exe_path, bool background);

// The program's path from the link of the running process: a link that ends in
// " (deleted)" names the file that replaced the program, when one is there.
// "current_exe: {path}: {err}" when no program file is at the path.
Result<std::string> program_path(std::string link);

// A text as one word of a POSIX shell command line.
std::string shell_quote(std::string_view arg);

}  // namespace morvalen::platform::detail
