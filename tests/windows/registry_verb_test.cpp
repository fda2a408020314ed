/*
 * Installs, repeats, moves and removes the Explorer folder verb in the current user's registry,
 * and reads the raw values back with the Windows API instead of trusting the platform layer's own
 * answers. The helpers at the top open a key, copy one value or count entries, and close the key
 * again; expect_installed joins them into a check of a whole installation. The fixture clears the
 * verb around its tests, as the registry outlives them. The last test needs no registry: it builds
 * a verb's command line and splits it again.
 */
#include "platform/windows/registry_verb.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/desktop_verb.hpp"
#include "platform/windows/text.hpp"

using namespace morvalen;
using platform::windows::kVerbEntries;

namespace {

// Keeps the type beside the data, so a value stored as another string type is told apart from
// REG_SZ.
struct RegString {
    DWORD type;
    std::wstring bytes;  // the stored data as UTF-16 units, terminator included
};

// A null name reads the key's default value. None means that the key or the value is missing.
std::optional<RegString> read_value(std::wstring_view key, const wchar_t* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<RegString> out;
    // The first query gets only the size in bytes, the second fills the buffer. A stored "ab" with
    // its zero is 6 bytes, hence 3 units.
    if (RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::wstring data(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS)
            out = RegString{type, data};
    }
    RegCloseKey(h);
    return out;
}

bool key_exists(std::wstring_view key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// The stored data counts its terminator and std::wstring compares by length, so the expected text
// needs the zero as a real character.
std::wstring with_zero(std::wstring s) {
    s.push_back(L'\0');
    return s;
}

// Every entry holds the label, the icon and the command line for exe, each a REG_SZ
// with its terminating zero.
void expect_installed(const std::wstring& exe) {
    for (const auto& e : kVerbEntries) {
        // Narrowing unit by unit is enough for these keys, which are plain ASCII; the text only
        // labels failures.
        SCOPED_TRACE(std::string(e.key.begin(), e.key.end()));
        auto label = read_value(e.key, nullptr);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(label->bytes, with_zero(L"Open in Morvalen"));
        auto icon = read_value(e.key, L"Icon");
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(icon->bytes, with_zero(exe));
        auto command = read_value(std::wstring(e.key) + L"\\command", nullptr);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->type, static_cast<DWORD>(REG_SZ));
        // Both paths are quoted because either may hold blanks. For C:\m.exe the line reads
        // "C:\m.exe" --cwd "..." with the entry's placeholder inside the last quotes.
        EXPECT_EQ(command->bytes, with_zero(L"\"" + exe + L"\" --cwd \"" + std::wstring(e.placeholder) + L"\""));
    }
}

// Counts subkeys and values together: a key with its default value, Icon and the command subkey
// gives 3. A key that cannot be opened gives 0.
size_t subkey_count(std::wstring_view key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    DWORD subkeys = 0, values = 0;
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(h);
    return subkeys + values;
}

// Clearing before each test drops what an aborted run left behind; clearing after it leaves the
// account without test entries.
class RegistryVerb : public ::testing::Test {
protected:
    void SetUp() override { platform::remove_folder_verb(); }
    void TearDown() override { platform::remove_folder_verb(); }
};

}  // namespace

// The key paths are spelled out here because the other checks take them from kVerbEntries and
// would follow a wrong entry without noticing.
TEST_F(RegistryVerb, TheThreeKeysAsWritten) {
    EXPECT_EQ(kVerbEntries[0].key, L"Software\\Classes\\Directory\\shell\\Morvalen");
    EXPECT_EQ(kVerbEntries[1].key, L"Software\\Classes\\Directory\\Background\\shell\\Morvalen");
    EXPECT_EQ(kVerbEntries[2].key, L"Software\\Classes\\Drive\\shell\\Morvalen");
    EXPECT_FALSE(platform::folder_verb_installed());

    const std::wstring exe = L"C:\\Program Files\\Morvalen\\morvalen.exe";
    ASSERT_TRUE(platform::install_folder_verb(platform::windows::to_utf8(exe)));
    expect_installed(exe);
    EXPECT_TRUE(platform::folder_verb_installed());

    // Twice: the same values again, nothing added.
    const size_t before = subkey_count(kVerbEntries[0].key);
    ASSERT_TRUE(platform::install_folder_verb(platform::windows::to_utf8(exe)));
    expect_installed(exe);
    EXPECT_EQ(subkey_count(kVerbEntries[0].key), before);

    // After a move: the icon and the command lines name the new path.
    const std::wstring moved = L"D:\\t\u00e9st \u6f22\\morvalen.exe";
    // Installing over an existing verb has to overwrite it; the non-ASCII path also checks the way
    // from UTF-8 to the stored UTF-16.
    ASSERT_TRUE(platform::install_folder_verb(platform::windows::to_utf8(moved)));
    expect_installed(moved);
}

TEST_F(RegistryVerb, InstallUsesTheRunningProgramsPath) {
    auto exe = platform::current_exe();
    ASSERT_TRUE(exe) << exe.error().text;
    // Makes sure the path is this test program's before it serves as the expected value below.
    EXPECT_NE(exe->find("morvalen_win_tests.exe"), std::string::npos) << *exe;
    ASSERT_TRUE(platform::install_folder_verb());
    expect_installed(platform::windows::to_wide(*exe));
}

TEST_F(RegistryVerb, RemovalAndTheBackgroundOnlyCheck) {
    // Removing what is not there is no failure and leaves nothing behind.
    platform::remove_folder_verb();
    EXPECT_FALSE(platform::folder_verb_installed());

    ASSERT_TRUE(platform::install_folder_verb("C:\\m.exe"));
    // Foreign values and subkeys of a verb key are kept by installing, removed with the key.
    HKEY h = nullptr;
    // Stands for something another program put under the verb's key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kVerbEntries[0].key) + L"\\extra").c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_TRUE(platform::install_folder_verb("C:\\m.exe"));
    EXPECT_TRUE(key_exists(std::wstring(kVerbEntries[0].key) + L"\\extra"));

    // Only the background key answers the check.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(kVerbEntries[1].key).c_str()), ERROR_SUCCESS);
    // The result is ignored, since the key may already have gone together with its tree.
    RegDeleteKeyW(HKEY_CURRENT_USER, std::wstring(kVerbEntries[1].key).c_str());
    EXPECT_FALSE(platform::folder_verb_installed());
    EXPECT_TRUE(key_exists(kVerbEntries[0].key));
    EXPECT_TRUE(key_exists(kVerbEntries[2].key));
    // Installing again has to repair a partly removed verb, not stop because two of the three keys
    // exist.
    ASSERT_TRUE(platform::install_folder_verb("C:\\m.exe"));
    EXPECT_TRUE(platform::folder_verb_installed());
    expect_installed(L"C:\\m.exe");

    platform::remove_folder_verb();
    // The first key still holds the extra subkey here, so removal must take whole trees.
    for (const auto& e : kVerbEntries) EXPECT_FALSE(key_exists(e.key));
    EXPECT_FALSE(platform::folder_verb_installed());
}

TEST(CommandLine, TheVerbsLinesReachCwdWhole) {
    struct Case {
        const wchar_t* folder;
        const char* want;
    };
    const Case cases[] = {
        {L"C:\\with blanks\\in it", "C:\\with blanks\\in it"},
        {L"C:\\", "C:\\"},  // a drive's root
        {L"d:\\", "d:\\"},
        {L"\\\\server\\share\\dir", "\\\\server\\share\\dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        std::wstring line = platform::windows::verb_command_line(L"C:\\Program Files\\M\\morvalen.exe", L"%V");
        // Does what Explorer does when the verb is chosen: the two characters %V give way to the
        // folder, with no quoting added.
        line.replace(line.find(L"%V"), 2, c.folder);
        const auto args = platform::windows::split_command_line(line);
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], "C:\\Program Files\\M\\morvalen.exe");
        EXPECT_EQ(args[1], "--cwd");
        EXPECT_EQ(args[2], c.want);
    }
}
