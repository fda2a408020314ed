// servers.toml and known_hosts on Windows paths, through the file layer's Windows form.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/known_hosts.hpp"
#include "config/store.hpp"
#include "platform/paths.hpp"

using namespace morvalen;
namespace fs = std::filesystem;

namespace {

struct TempDir {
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
    EXPECT_NE(read(file).find("'C:\\keys\\id_ed25519'"), std::string::npos) << read(file);
    ASSERT_TRUE(config::save_config_to(file, c)) << "replacing an existing file";
    auto back = config::load_config_from(file);
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_EQ(back->servers.size(), 1u);
    EXPECT_EQ(back->servers[0].key_ref, s.key_ref);
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) left += e.path().filename() != L"servers.toml";
    EXPECT_EQ(left, 0u) << "no temporary file stays behind";

    // A folder standing at the path is a read error.
    fs::create_directories(dir.path / L"folder.toml");
    auto folder = config::load_config_from(dir.path / L"folder.toml");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text.rfind("read ", 0), 0u) << folder.error().text;

    // Not portable: Morvalen inside the roaming folder, created; portable: beside the program.
    EXPECT_EQ(config::config_file_path_in(std::nullopt, dir.path), dir.path / L"Morvalen" / L"servers.toml");
    EXPECT_TRUE(fs::is_directory(dir.path / L"Morvalen"));
    EXPECT_EQ(config::config_file_path_in(dir.path, std::nullopt), file);
}

TEST(WindowsConfigFiles, KnownHostsSaveCheckForget) {
    TempDir dir;
    const fs::path file = dir.path / L"known_hosts";
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:a").value(), config::HostKeyStatus::Unknown);
    ASSERT_TRUE(config::save_known_host_in(file, "h", 22, "SHA256:a"));
    ASSERT_TRUE(config::save_known_host_in(file, "g", 2222, "SHA256:b"));
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:a").value(), config::HostKeyStatus::Match);
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:x").value(), config::HostKeyStatus::Changed);
    ASSERT_TRUE(config::save_known_host_in(file, "h", 22, "SHA256:x"));
    EXPECT_EQ(config::check_known_host_in(file, "h", 22, "SHA256:x").value(), config::HostKeyStatus::Match);
    ASSERT_TRUE(config::forget_known_host_in(file, "h", 22));
    EXPECT_EQ(read(file), "g:2222 SHA256:b");
}
