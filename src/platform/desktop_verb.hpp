// The folder verb "Open in Morvalen": the file manager's entry that starts this
// program with --cwd and the chosen folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvalen::platform {

inline constexpr std::string_view kFolderVerbLabel = "Open in Morvalen";

// The icon's name in the user's icon theme.
inline constexpr std::string_view kIconName = "morvalen";

// The sizes the program's icon is installed at.
inline constexpr int kVerbIconSizes[] = {32, 128, 256};

// The program's icon at one size, as PNG bytes.
struct VerbIcon {
    int size;
    std::vector<std::uint8_t> png;
};

// The running program's own path, or "current_exe: {err}". A program file replaced
// in place (an upgrade) still answers with its path when a file is there again; one
// that is gone answers "current_exe: {path}: No such file or directory (os error 2)".
Result<std::string> current_exe();

// Installs (or rewrites) the verb so that it starts the program at exe_path, where
// file managers look for it:
//   $XDG_DATA_HOME/applications/morvalen-open-folder.desktop, registered for
//     inode/directory under "Added Associations" in $XDG_CONFIG_HOME/mimeapps.list
//     (GIO's "Open With"); the folder handler in use stays the default;
//   $XDG_DATA_HOME/kio/servicemenus/morvalen-open-folder.desktop (KDE);
//   $XDG_DATA_HOME/nemo/actions/morvalen-open-{folder,background}.nemo_action (Nemo);
//   the icons in $XDG_DATA_HOME/icons/hicolor/{size}x{size}/apps/morvalen.png.
// Fails with "current_exe: {err}" or "create {path}: {err}". Main thread.
Result<void> install_folder_verb(std::span<const VerbIcon> icons = {});
Result<void> install_folder_verb(std::string_view exe_path, std::span<const VerbIcon> icons = {});

// Removes all of the above; what is not there, or cannot be removed, is no failure.
void remove_folder_verb();

// Whether the verb is installed; any failure to tell answers false.
bool folder_verb_installed();

}  // namespace morvalen::platform
