// The JSON readers of the configuration records: a record that reads writes back
// to JSON that reads as the same record.
#include "config/records.hpp"

#include <cmath>

#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::config;

namespace {

template <class T, class Reader>
void round_trip(const json& v, Reader reader) {
    auto r = reader(v);
    if (!r) {
        FUZZ_CHECK(!r.error().text.empty(), v.dump());
        return;
    }
    const json written = to_json(*r);
    auto again = reader(written);
    FUZZ_CHECK(again, written.dump() + "\n" + again.error().text);
    FUZZ_CHECK(to_json(*again) == written, written.dump());
}

bool finite_line_height(const json& v) {
    auto s = read_settings_json(v);
    return !s || std::isfinite(s->line_height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json v = json::parse(data, data + size, nullptr, false);
    if (v.is_discarded()) return 0;
    round_trip<Folder>(v, read_folder_json);
    round_trip<Server>(v, read_server_json);
    // A lineHeight that is not finite is written as null, which no reader takes.
    if (finite_line_height(v)) round_trip<Settings>(v, read_settings_json);
    if (auto c = read_config_json(v); c && std::isfinite(c->settings.line_height)) {
        auto again = read_config_json(to_json(*c));
        FUZZ_CHECK(again && *again == *c, to_json(*c).dump());
    }
    // The tree form read from servers.toml has its own rules; it must only answer.
    (void)read_config(v, Source::Toml);
    return 0;
}
