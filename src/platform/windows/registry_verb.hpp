// The Explorer verb's registry entries under HKEY_CURRENT_USER, and the reading
// of the program's command line, which repairs a drive root's trailing backslash.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::platform::windows {

struct VerbEntry {
    std::wstring_view key;          // under HKEY_CURRENT_USER
    std::wstring_view placeholder;  // what Explorer replaces with the folder
};

// In the order of writing and of deleting.
inline constexpr std::array<VerbEntry, 3> kVerbEntries{{
    {L"Software\\Classes\\Directory\\shell\\Morvalen", L"%1"},
    {L"Software\\Classes\\Directory\\Background\\shell\\Morvalen", L"%V"},
    {L"Software\\Classes\\Drive\\shell\\Morvalen", L"%V"},
}};
// The entry whose presence answers folder_verb_installed().
inline constexpr std::wstring_view kBackgroundVerbKey = kVerbEntries[1].key;

// "\"{exe}\" --cwd \"{placeholder}\"".
std::wstring verb_command_line(std::wstring_view exe, std::wstring_view placeholder);

// The arguments of a command line split by the system's rules. A drive's root
// given in quotes ("C:\") reads there as C: and a double quote, since the
// backslash escapes the quote; such an argument is given back as the root, C:\.
std::vector<std::string> split_command_line(std::wstring_view command_line);

}  // namespace morvalen::platform::windows
