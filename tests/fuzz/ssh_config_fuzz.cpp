// OpenSSH client configuration: the parser, the entry-to-server step, and the import
// command reading ~/.ssh/config into servers.toml.
#include "config/ssh_import.hpp"

#include <fstream>
#include <string>

#include "config/store.hpp"
#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::PrivateHome home;
    const std::string_view text = fuzz::as_text(data, size);
    const auto entries = parse_ssh_config(text);
    for (const auto& e : entries) {
        auto server = imported_server(e, home.home());
        if (server) FUZZ_CHECK(server->name == e.alias && server->port == e.port, e.alias);
    }
    if (auto p = parse_ssh_port(text)) FUZZ_CHECK(parse_ssh_port(std::to_string(*p)) == p, text);

    home.reset();
    std::filesystem::create_directories(home.home() / ".ssh");
    {
        std::ofstream out(home.home() / ".ssh" / "config", std::ios::binary);
        out << text;
    }
    auto added = import_ssh_config();
    if (!added) return 0;
    FUZZ_CHECK(*added <= entries.size(), text);
    // Whatever was saved loads back, and a second import adds nothing.
    auto loaded = load_config_file();
    FUZZ_CHECK(loaded, loaded.error().text);
    FUZZ_CHECK(loaded->servers.size() == *added, text);
    auto second = import_ssh_config();
    FUZZ_CHECK(second && *second == 0, text);
    return 0;
}
