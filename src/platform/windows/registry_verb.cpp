/*
 * Writes, removes and looks for the folder verb in the current user's registry, and builds and
 * splits the command lines that go with it. Installing walks kVerbEntries and gives each entry a
 * label, an icon and a command subkey whose text comes from verb_command_line. When Explorer runs
 * that command, split_command_line is the counterpart that turns the text back into arguments.
 * Registry handles are owned by Key, so the early returns on an error close them too.
 */
#include "platform/windows/registry_verb.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/desktop_verb.hpp"
#include "platform/windows/text.hpp"

namespace morvalen::platform {
namespace windows {

// The quotes keep a path with spaces in one argument. With the placeholder %V the result ends in
// --cwd "%V", and a drive's root put there is the case split_command_line repairs.
std::wstring verb_command_line(std::wstring_view exe, std::wstring_view placeholder) {
    std::wstring line = L"\"";
    line += exe;
    line += L"\" --cwd \"";
    line += placeholder;
    line += L"\"";
    return line;
}

std::vector<std::string> split_command_line(std::wstring_view command_line) {
    std::vector<std::string> out;
    // The copy supplies the ending zero that a view does not promise.
    const std::wstring text(command_line);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(text.c_str(), &argc);
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) {
        std::wstring arg = argv[i];
        // A double quote is never part of a path: "X:" plus a quote is the drive's root.
        if (arg.size() == 3 && iswalpha(arg[0]) && arg[1] == L':' && arg[2] == L'"') arg[2] = L'\\';
        out.push_back(to_utf8(arg));
    }
    // The pointers and the texts are one block, so a single LocalFree releases them, after the
    // arguments have been copied out.
    LocalFree(argv);
    return out;
}

}  // namespace windows

namespace {

// Owns one registry handle and closes it at the end of its scope. out() hands over the bare slot
// without closing what is in it, so it is meant for a Key that is still empty.
class Key {
public:
    Key() = default;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// Opens the key when it exists and creates it otherwise, with missing parents, so installing again
// overwrites the values in place.
LSTATUS create_key(std::wstring_view path, Key& key) {
    const std::wstring p(path);
    return RegCreateKeyExW(HKEY_CURRENT_USER, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
}

LSTATUS set_string(HKEY key, const wchar_t* name, std::wstring_view value) {
    const std::wstring v(value);
    // The size is in bytes and counts the ending zero: a value of two characters is stored as 6
    // bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

Result<std::string> current_exe() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // Cleared first, so that an error text made below cannot come from an older call.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return err("current_exe: " + windows::last_error_text());
        // A cut path fills the whole buffer, so only a smaller count is complete.
        if (n < buf.size()) return windows::to_utf8(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768) return err("current_exe: " + windows::os_error_text(ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

// The registry's verbs show the program file's own icon: the pictures are not needed.
Result<void> install_folder_verb(std::span<const VerbIcon> icons) {
    auto exe = current_exe();
    if (!exe) return exe.error();
    return install_folder_verb(*exe, icons);
}

Result<void> install_folder_verb(std::string_view exe_path, std::span<const VerbIcon>) {
    const std::wstring exe = windows::to_wide(exe_path);
    const std::wstring label = windows::to_wide(kFolderVerbLabel);
    for (const auto& entry : windows::kVerbEntries) {
        Key verb;
        // Zero is success, so a non-zero rc enters the branch. The first failure ends the work,
        // and entries already written stay.
        if (LSTATUS rc = create_key(entry.key, verb))
            return err("create " + windows::to_utf8(entry.key) + ": " + windows::os_error_text(rc));
        // A null name addresses the key's default value, which Explorer shows as the verb's label.
        if (LSTATUS rc = set_string(verb.get(), nullptr, label)) return err("set label: " + windows::os_error_text(rc));
        if (LSTATUS rc = set_string(verb.get(), L"Icon", exe)) return err("set icon: " + windows::os_error_text(rc));
        Key command;
        if (LSTATUS rc = create_key(std::wstring(entry.key) + L"\\command", command))
            return err("create command: " + windows::os_error_text(rc));
        if (LSTATUS rc = set_string(command.get(), nullptr, windows::verb_command_line(exe, entry.placeholder)))
            return err("set command: " + windows::os_error_text(rc));
    }
    return {};
}

void remove_folder_verb() {
    for (const auto& entry : windows::kVerbEntries) {
        // The tree goes first because RegDeleteKeyW refuses a key that still has subkeys, such as
        // command. The results are dropped, so absent entries do not matter.
        const std::wstring key(entry.key);
        (void)RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        (void)RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
}

bool folder_verb_installed() {
    const std::wstring key(windows::kBackgroundVerbKey);
    HKEY h = nullptr;
    // A key that is absent and one that cannot be opened both count as not installed.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

}  // namespace morvalen::platform
