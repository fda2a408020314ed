// Text rules of freedesktop desktop entries used by the folder verb.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::platform::detail {

// One Exec argument, double-quoted with its reserved characters escaped and its
// percent signs doubled, then escaped as a desktop-entry string value. None when
// the text holds a control character that a desktop entry cannot carry.
std::optional<std::string> exec_quote(std::string_view arg);

// The whole entry for a program path; none as for exec_quote.
std::optional<std::string> folder_verb_entry(std::string_view exe_path);

}  // namespace morvalen::platform::detail
