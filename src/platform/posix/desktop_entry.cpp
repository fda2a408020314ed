#include "platform/posix/desktop_entry.hpp"

#include "platform/desktop_verb.hpp"

namespace morvalen::platform::detail {

std::optional<std::string> exec_quote(std::string_view arg) {
    // Quoting rule of the Exec key: inside double quotes, " ` $ and \ take a
    // backslash; % is a field code and is written %%.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';

    // The key's value is a string, whose own escapes are undone before the
    // quoting rule is read: so every backslash is doubled once more.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
                value += c;
        }
    }
    return value;
}

std::optional<std::string> folder_verb_entry(std::string_view exe_path) {
    auto exe = exec_quote(exe_path);
    if (!exe) return std::nullopt;
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + std::string(kFolderVerbLabel) + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Exec=" + *exe + " --cwd %f\n";
    text += "MimeType=inode/directory;\n";
    // Offered for folders only, not listed among the installed applications.
    text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    return text;
}

std::optional<std::string> kde_service_menu(std::string_view exe_path) {
    auto exe = exec_quote(exe_path);
    if (!exe) return std::nullopt;
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Service\n";
    text += "MimeType=inode/directory;\n";
    text += "Actions=openInMorvalen;\n";
    text += "X-KDE-Priority=TopLevel\n";
    text += "\n[Desktop Action openInMorvalen]\n";
    text += "Name=" + std::string(kFolderVerbLabel) + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Exec=" + *exe + " --cwd %f\n";
    return text;
}

std::string shell_quote(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::optional<std::string> nemo_action(std::string_view exe_path, bool background) {
    // Nemo expands %-tokens anywhere in Exec, then reads it as a shell command line.
    for (char c : exe_path)
        if (c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    std::string text;
    text += "[Nemo Action]\n";
    text += "Active=true\n";
    text += "Name=" + std::string(kFolderVerbLabel) + "\n";
    text += "Comment=" + std::string(kFolderVerbLabel) + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Icon-Name=" + std::string(kIconName) + "\n";
    // %F: the selected folder; %P: the folder whose background was clicked.
    text += "Exec=" + shell_quote(exe_path) + (background ? " --cwd %P\n" : " --cwd %F\n");
    text += background ? "Selection=none\n" : "Selection=s\n";
    text += "Extensions=" + std::string(background ? "Any" : "Dir") + ";\n";
    return text;
}

}  // namespace morvalen::platform::detail
