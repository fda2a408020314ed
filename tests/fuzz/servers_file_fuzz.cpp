// servers.toml loaded whole from a file: any bytes give a Config or the error text
// with the file's path, and a loaded Config saved and loaded again is the same.
#include "config/store.hpp"

#include <cmath>
#include <fstream>

#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::PrivateHome home;
    const auto file = home.config_dir() / "servers.toml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto config = load_config_from(file);
    if (!config) {
        const std::string& e = config.error().text;
        FUZZ_CHECK(e.starts_with("read " + file.string() + ": ") || e.starts_with("parse " + file.string() + ": "), e);
        return 0;
    }
    FUZZ_CHECK(save_config_to(file, *config), "save");
    auto again = load_config_from(file);
    FUZZ_CHECK(again, again.error().text);
    if (std::isfinite(config->settings.line_height)) FUZZ_CHECK(*again == *config, fuzz::as_text(data, size));
    return 0;
}
