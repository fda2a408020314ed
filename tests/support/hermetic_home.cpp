// Every test process runs with a private HOME holding minimal shell start-up files,
// so shells the tests start never read the machine user's own (which may be slow,
// print, or wait on a lock). Set before any test runs; removed at exit.
#include "support/hermetic_home.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace morvalen::testing {
namespace fs = std::filesystem;

namespace {

class HermeticHome {
public:
    HermeticHome() {
        std::string tmpl = (fs::temp_directory_path() / "morvalen-test-home-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        const fs::path home = root_ / "home";
        write_shell_startup_files(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        // Start-up files named outside HOME.
        for (const char* name : {"BASH_ENV", "ENV", "ZDOTDIR", "PROMPT_COMMAND"}) ::unsetenv(name);
    }
    ~HermeticHome() {
        if (root_.empty()) return;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};

const HermeticHome g_home;

}  // namespace
}  // namespace morvalen::testing
