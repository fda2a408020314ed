// TempHome: one temporary folder per test, with HOME and XDG_CONFIG_HOME inside it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace morvalen::testing {

// The environment belongs to the whole process, so objects alive at the same time must nest, with
// the newest destroyed first.
class TempHome {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvalen-test-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so it needs a writable string,
        // not a literal.
        root_ = mkdtemp(tmpl.data());
        std::filesystem::create_directories(home());
        // Saved before the setenv calls; afterwards the slots would hold the temporary paths.
        save("HOME", home_prev_);
        save("XDG_CONFIG_HOME", xdg_prev_);
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    }
    ~TempHome() {
        restore("HOME", home_prev_);
        restore("XDG_CONFIG_HOME", xdg_prev_);
        // The error_code overloads keep a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config_dir() const { return home() / ".config" / "Morvalen"; }
    std::filesystem::path servers_toml() const { return config_dir() / "servers.toml"; }
    std::filesystem::path known_hosts() const { return config_dir() / "known_hosts"; }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        // The unnamed stream closes at the end of the statement, so the text is in the file when
        // write returns.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const std::filesystem::path& p) {
        // A file that cannot be opened reads as an empty string, not as an error.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        // An unset variable leaves the slot empty, so restore removes it again instead of setting
        // it to "".
        if (const char* v = getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) setenv(name, slot->c_str(), 1);
        else unsetenv(name);
    }

    std::filesystem::path root_;
    std::optional<std::string> home_prev_, xdg_prev_;
};

}  // namespace morvalen::testing
