// servers.toml text: a document that reads writes back to a document that reads as
// the same Config, and writing that again gives the same text.
#include "config/toml_io.hpp"

#include <cmath>

#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto config = parse_config_toml(text);
    if (!config) {
        FUZZ_CHECK(!config.error().text.empty(), text);
        return 0;
    }
    const std::string written = config_to_toml(*config);
    auto again = parse_config_toml(written);
    FUZZ_CHECK(again, written + "\n" + again.error().text);
    if (std::isfinite(config->settings.line_height)) FUZZ_CHECK(*again == *config, written);
    FUZZ_CHECK(config_to_toml(*again) == written, written);
    return 0;
}
