/*
 * Loads the server list from a TOML file and keeps host key fingerprints in a text file beside it,
 * one "host:port fingerprint" entry per line. Both locations derive from config_file_path, so they
 * move together. Nothing is cached: a lookup reads the file again, and a save reads the old lines
 * before it writes them back with the new one. Passwords and the like come from the store that App
 * holds.
 */
#include "ssh/detail/config_shim.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "platform/secret_store.hpp"

namespace morvalen::config {
namespace fs = std::filesystem;

Result<fs::path> config_file_path() {
    // An empty XDG_CONFIG_HOME counts as unset. With /x the result is /x/Morvalen/servers.toml.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(std::getenv("HOME")) / ".config";
    return base / "Morvalen" / "servers.toml";
}

Result<Config> load_config_file() {
    auto path = config_file_path();
    if (!path) return path.error();
    Config c;
    // A missing file is no error: the caller gets version 1 and no servers.
    if (!fs::exists(*path)) return c;
    try {
        auto t = toml::parse_file(path->string());
        if (auto arr = t["servers"].as_array()) {
            for (auto& n : *arr) {
                auto* s = n.as_table();
                // An array element that is not a table is skipped, and the rest still load.
                if (!s) continue;
                Server v;
                v.id = (*s)["id"].value_or(std::string());
                v.name = (*s)["name"].value_or(std::string());
                v.host = (*s)["host"].value_or(std::string());
                v.port = static_cast<std::uint16_t>((*s)["port"].value_or(22));
                v.user = (*s)["user"].value_or(std::string());
                v.auth = (*s)["auth"].value_or(std::string("key"));
                if (auto k = (*s)["keyRef"].value<std::string>()) v.key_ref = *k;
                if (auto j = (*s)["jump"].value<std::string>()) v.jump = *j;
                c.servers.push_back(std::move(v));
            }
        }
    } catch (const toml::parse_error& e) {
        return err("parse " + path->string() + ": " + std::string(e.description()));
    }
    return c;
}

namespace {
fs::path known_hosts_path() { return config_file_path()->parent_path() / "known_hosts"; }
std::vector<std::string> read_lines() {
    std::ifstream in(known_hosts_path());
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
        // A carriage return left on the line would make an equal fingerprint compare as Changed.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}
}  // namespace

Result<HostKeyStatus> check_known_host(std::string_view host, std::uint16_t port, std::string_view fp) {
    const std::string key = std::string(host) + ":" + std::to_string(port);
    for (const auto& l : read_lines()) {
        // The first line whose text before the first space equals the key decides. For
        // "example.org:22 SHA256:abc" the space is at 14, and the rest is compared without
        // surrounding blanks.
        auto sp = l.find(' ');
        if (sp == std::string::npos || l.substr(0, sp) != key) continue;
        std::string rest = l.substr(sp + 1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
        return rest == fp ? HostKeyStatus::Match : HostKeyStatus::Changed;
    }
    return HostKeyStatus::Unknown;
}

Result<void> save_known_host(std::string_view host, std::uint16_t port, std::string_view fp) {
    // The trailing space ends the port: without it, saving "h:22" would also drop the line of
    // "h:2222".
    const std::string prefix = std::string(host) + ":" + std::to_string(port) + " ";
    std::string out;
    for (const auto& l : read_lines())
        if (l.rfind(prefix, 0) != 0) out += l + "\n";
    out += prefix + std::string(fp) + "\n";
    std::error_code ec;
    fs::create_directories(known_hosts_path().parent_path(), ec);
    std::ofstream(known_hosts_path(), std::ios::trunc) << out;
    return {};
}

Result<std::optional<std::string>> get_secret(App& app, std::string_view server_id) {
    // Without a secret store the answer is a successful "no secret", not an error.
    if (!app.secrets) return std::optional<std::string>{};
    return app.secrets->get(server_id);
}

}  // namespace morvalen::config
