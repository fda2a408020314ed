// servers.toml and known_hosts on Windows paths, through the file layer's Windows form.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/known_hosts.hpp"
#include "config/ssh_import.hpp"
#include "config/store.hpp"
#include "platform/paths.hpp"
#include "platform/windows/text.hpp"

using namespace morvalen;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    // The space and the accented letter put the file layer through paths that are not plain ASCII.
    // The process id and the tick count keep the folders of different runs apart.
    fs::path path = fs::temp_directory_path() / (L"morvalen t\u00e9st " + std::to_wstring(GetCurrentProcessId()) +
                                                 L"-" + std::to_wstring(GetTickCount64()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(WindowsConfigFiles, ServersTomlRoundTripsAndThePathIsChosenAsDescribed) {
    TempDir dir;
    const fs::path file = dir.path / L"servers.toml";
    // A missing file is not an error: it loads as a configuration without servers, as on a first
    // start.
    auto missing = config::load_config_from(file);
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_TRUE(missing->servers.empty());

    config::Config c;
    config::Server s;
    s.id = "id-1";
    s.name = "\xc3\xa9 server";
    s.host = "h";
    s.key_ref = "C:\\keys\\id_ed25519";
    c.servers.push_back(s);
    ASSERT_TRUE(config::save_config_to(file, c));
    // The key path is expected in single quotes with single backslashes, the TOML literal form
    // that needs no escaping.
    EXPECT_NE(read(file).find("'C:\\keys\\id_ed25519'"), std::string::npos) << read(file);
    // A plain file move on Windows refuses a target that exists, so saving over a file is a case
    // of its own.
    ASSERT_TRUE(config::save_config_to(file, c)) << "replacing an existing file";
    auto back = config::load_config_from(file);
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_EQ(back->servers.size(), 1u);
    EXPECT_EQ(back->servers[0].key_ref, s.key_ref);
    std::size_t left = 0;
    // Counts each entry other than servers.toml, so a leftover under whatever name is noticed.
    for (const auto& e : fs::directory_iterator(dir.path)) left += e.path().filename() != L"servers.toml";
    EXPECT_EQ(left, 0u) << "no temporary file stays behind";

    // A folder standing at the path is a read error.
    fs::create_directories(dir.path / L"folder.toml");
    auto folder = config::load_config_from(dir.path / L"folder.toml");
    ASSERT_FALSE(folder);
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // system's wording open.
    EXPECT_EQ(folder.error().text.rfind("read ", 0), 0u) << folder.error().text;

    // Not portable: Morvalen inside the roaming folder, created; portable: beside the program.
    EXPECT_EQ(config::config_file_path_in(std::nullopt, dir.path), dir.path / L"Morvalen" / L"servers.toml");
    // Nothing in the test made this folder, so asking for the path is what creates it.
    EXPECT_TRUE(fs::is_directory(dir.path / L"Morvalen"));
    EXPECT_EQ(config::config_file_path_in(dir.path, std::nullopt), file);
}

TEST(WindowsConfigFiles, KnownHostsSaveCheckForget) {
    TempDir dir;
    const fs::path file = dir.path / L"known_hosts";
    // No file exists yet. The host is then Unknown, and the check still succeeds with a value.
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:a").value(), config::HostKeyStatus::Unknown);
    ASSERT_TRUE(config::save_known_host_in(file, "h", 22, "SHA256:a"));
    // A second host on another port, there to show that later changes to h leave other entries
    // alone.
    ASSERT_TRUE(config::save_known_host_in(file, "g", 2222, "SHA256:b"));
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:a").value(), config::HostKeyStatus::Match);
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:x").value(), config::HostKeyStatus::Changed);
    // Saving the same host and port again replaces the fingerprint, so SHA256:x goes from Changed
    // to Match.
    ASSERT_TRUE(config::save_known_host_in(file, "h", 22, "SHA256:x"));
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:x").value(), config::HostKeyStatus::Match);
    ASSERT_TRUE(config::forget_known_host_in(file, "h", 22));
    // Comparing the whole file shows that no line for h is left, neither SHA256:a nor SHA256:x,
    // and that the entry for g is untouched. The expected text has no line break at its end.
    EXPECT_EQ(read(file), "g:2222 SHA256:b");
}

// Runs in the test's own WINEPREFIX: the profile's .ssh\config and the roaming folder's
// servers.toml are the prefix's.
TEST(WindowsConfigFiles, OpenSshImportFromTheProfile) {
    const auto home = platform::home_dir();
    ASSERT_TRUE(home) << home.error().text;
    const auto toml = config::config_file_path();
    ASSERT_TRUE(toml);
    // A servers.toml beside the program would mean portable mode, and the import would then work
    // on that file.
    ASSERT_FALSE(fs::exists(platform::executable_dir().value() / L"servers.toml")) << "portable file present";
    const fs::path ssh = *home / L".ssh";
    fs::create_directories(ssh);
    const bool had_config = fs::exists(ssh / L"config");
    if (had_config || fs::exists(*toml)) GTEST_SKIP() << "a configuration of the user exists; not touched";
    // Declared only after the skip above, so it can delete nothing but files this test made. As a
    // destructor it also runs when a failed ASSERT leaves the test early.
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(a, ec);
            fs::remove(b, ec);
        }
    } cleanup{ssh / L"config", *toml};
    {
        // The stream is a temporary and closes at the semicolon, so the import below reads a
        // complete file.
        std::ofstream(ssh / L"config", std::ios::binary) << "Host *\n  User x\nHost a\n  HostName a.example\n  "
                                                            "IdentityFile ~/.ssh/id_a\nHost b\n  HostName b.example\n";
    }
    auto added = config::import_ssh_config();
    ASSERT_TRUE(added) << added.error().text;
    // Three Host blocks give two servers: the pattern * names no single host and is not imported
    // as one.
    EXPECT_EQ(*added, 2u);
    auto again = config::import_ssh_config();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u) << "aliases already saved are not added twice";
    auto loaded = config::load_config_file();
    ASSERT_TRUE(loaded) << loaded.error().text;
    ASSERT_EQ(loaded->servers.size(), 2u);
    EXPECT_EQ(loaded->servers[0].host, "a.example");
    // The ~ must have become the profile folder. Paths are compared piece by piece, so the mixed
    // slashes in the expected value do not matter on Windows. A missing key becomes an empty path
    // and fails the comparison.
    EXPECT_EQ(fs::path(platform::windows::to_wide(loaded->servers[0].key_ref.value_or(""))), *home / L".ssh/id_a");
}
