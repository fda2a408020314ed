// Reads the program's resources back from the built module.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.hpp"

namespace {

// The resources are read from a DLL beside the test program, not from the program itself.
std::wstring module_path() {
    return (morvalen::platform::executable_dir().value() / L"morvalen_resources.dll").wstring();
}

// Loaded as data only, so none of the module's code runs. The handle is null when loading fails,
// which each test checks first; the destructor frees it, so a Module must not be copied.
struct Module {
    HMODULE h = LoadLibraryExW(module_path().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~Module() {
        if (h) FreeLibrary(h);
    }
    // Gives a copy of the resource's bytes, which stays valid after the module is freed, or an
    // empty string when there is no such resource.
    std::string resource(LPCWSTR name, LPCWSTR type) const {
        HRSRC r = FindResourceW(h, name, type);
        if (!r) return {};
        HGLOBAL g = LoadResource(h, r);
        return std::string(static_cast<const char*>(LockResource(g)), SizeofResource(h, r));
    }
};

// The keys and texts of the version block's string tables, walked from the raw block.
std::vector<std::pair<std::wstring, std::wstring>> string_table(const std::string& raw, std::wstring& table_key) {
    // Rounds up to the next multiple of four: 5 becomes 8, and 8 stays 8.
    auto align = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
    struct Node {
        std::size_t length, value_length, type;
        std::wstring key;
        std::size_t value_at, children_at;
    };
    // A node starts with three 16-bit words (length, value length, type), followed by a
    // zero-terminated UTF-16 key, the value and the children, the last two on 4-byte boundaries. A
    // 14-character key in a node at 0 has its zero at 34, so its value starts at 36.
    auto node = [&](std::size_t at) {
        Node n{};
        std::uint16_t w[3];
        std::memcpy(w, raw.data() + at, 6);
        n.length = w[0], n.value_length = w[1], n.type = w[2];
        std::size_t p = at + 6;
        for (;; p += 2) {
            wchar_t c;
            std::memcpy(&c, raw.data() + p, 2);
            if (!c) break;
            n.key.push_back(c);
        }
        n.value_at = align(p + 2);
        // Text nodes (type 1) count their value in UTF-16 units and binary ones in bytes, hence
        // the doubling.
        n.children_at = align(n.value_at + (n.type == 1 ? n.value_length * 2 : n.value_length));
        return n;
    };
    std::vector<std::pair<std::wstring, std::wstring>> out;
    const Node root = node(0);
    // Three nested walks: the root's children, the tables in StringFileInfo, then the strings of a
    // table. Other children, such as VarFileInfo, are stepped over.
    for (std::size_t at = root.children_at; at < root.length;) {
        const Node child = node(at);
        if (child.key == L"StringFileInfo") {
            for (std::size_t t = child.children_at; t < at + child.length;) {
                const Node table = node(t);
                table_key = table.key;
                for (std::size_t s = table.children_at; s < t + table.length;) {
                    const Node str = node(s);
                    std::wstring value(reinterpret_cast<const wchar_t*>(raw.data() + str.value_at), str.value_length);
                    while (!value.empty() && value.back() == 0) value.pop_back();
                    out.emplace_back(str.key, value);
                    // A node's length leaves out the padding after it, so the next sibling starts
                    // at the rounded offset.
                    s = align(s + str.length);
                }
                t = align(t + table.length);
            }
        }
        at = align(at + child.length);
    }
    return out;
}

}  // namespace

TEST(ProgramResources, VersionBlock) {
    const std::wstring path = module_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // The high word is the major and the low word the minor number, so 0x00010002 is 1.2. It must
    // agree with the 1.2.0 in the strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0);
    // The pair of language 0 and code page 1200 has to match the string table's key: 1200 is 04b0
    // in hex, which gives 000004b0.
    EXPECT_EQ(translation[1], 1200);

    Module m;
    ASSERT_NE(m.h, nullptr);
    std::wstring table;
    // The raw block is walked because VerQueryValueW answers only for names it is asked for. The
    // full list also shows extra, missing or reordered strings.
    const auto strings = string_table(m.resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)), table);
    EXPECT_EQ(table, L"000004b0");
    const std::vector<std::pair<std::wstring, std::wstring>> want = {
        {L"FileDescription", L"Morvalen"}, {L"FileVersion", L"1.2.0"},    {L"ProductName", L"Morvalen"},
        {L"ProductVersion", L"1.2.0"},     {L"CompanyName", L"kestrade"},
    };
    EXPECT_EQ(strings, want);
}

TEST(ProgramResources, IconGroup32512) {
    Module m;
    ASSERT_NE(m.h, nullptr);
    const std::string group = m.resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u);
    std::uint16_t head[3];
    std::memcpy(head, group.data(), 6);
    EXPECT_EQ(head[1], 1) << "icon";
    ASSERT_EQ(head[2], 6);
    // A 6-byte header and six entries of 14 bytes each make 90 bytes, with nothing after them.
    ASSERT_EQ(group.size(), 6u + 6 * 14);
    // In the order the group stores them, which is part of the check.
    const int sizes[] = {32, 16, 24, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(sizes[i]);
        const char* e = group.data() + 6 + 14 * i;
        // The size is a single byte, so 256 does not fit and is stored as 0.
        const int width = static_cast<unsigned char>(e[0]) ? static_cast<unsigned char>(e[0]) : 256;
        const int height = static_cast<unsigned char>(e[1]) ? static_cast<unsigned char>(e[1]) : 256;
        std::uint16_t bits, id;
        std::memcpy(&bits, e + 6, 2);
        std::memcpy(&id, e + 12, 2);
        EXPECT_EQ(width, sizes[i]);
        EXPECT_EQ(height, sizes[i]);
        EXPECT_EQ(bits, 32);
        // The group holds only descriptions; the id in an entry's last two bytes names the icon
        // resource with the image.
        const std::string image = m.resource(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_GE(image.size(), 24u);
        EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
        std::uint32_t w = 0;
        // In a PNG the width follows the 8-byte signature and the first chunk's length and name,
        // so it sits at 16. It is big-endian: 32 is stored as 00 00 00 20, reads as 0x20000000
        // here, and swapping gives 32 again.
        std::memcpy(&w, image.data() + 16, 4);
        EXPECT_EQ(static_cast<int>(_byteswap_ulong(w)), sizes[i]);
    }
}

TEST(ProgramResources, ApplicationManifest) {
    Module m;
    ASSERT_NE(m.h, nullptr);
    const std::string manifest = m.resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "type=\"win32\"", "version=\"6.0.0.0\"",
                             "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    std::size_t deps = 0;
    // Stepping one past each match keeps find from returning the same one forever.
    for (std::size_t at = 0; (at = manifest.find("<dependency>", at)) != std::string::npos; ++at) ++deps;
    EXPECT_EQ(deps, 1u);
    for (const char* absent : {"dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo"})
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}
