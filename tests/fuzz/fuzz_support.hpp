// Helpers shared by the fuzz targets: checks that stop the run with the input saved,
// and a private home that nothing outside the process shares.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvalen::fuzz {

// A failed check is a finding: libFuzzer saves the input when the process aborts.
[[noreturn]] inline void fail(const char* file, int line, const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%.*s\n", file, line, what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                  \
    do {                                                                          \
        if (!(cond)) ::morvalen::fuzz::fail(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// HOME and XDG_CONFIG_HOME point into a new temporary folder for the whole run;
// reset() empties it between inputs so each input starts from nothing.
class PrivateHome {
public:
    PrivateHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvalen-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home() / ".local" / "share").c_str(), 1);
        reset();
    }
    ~PrivateHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void reset() const {
        std::error_code ec;
        std::filesystem::remove_all(home(), ec);
        std::filesystem::create_directories(home() / ".config" / "Morvalen", ec);
    }
    std::filesystem::path root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config_dir() const { return home() / ".config" / "Morvalen"; }

private:
    std::filesystem::path root_;
};

}  // namespace morvalen::fuzz
