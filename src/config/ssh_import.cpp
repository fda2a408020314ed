/*
 * Reads the user's OpenSSH client configuration and adds its hosts to the saved servers.
 * import_ssh_config runs the whole path: it reads the text, loads the saved configuration, lets
 * parse_ssh_config cut the text into entries, turns the new ones into servers with imported_server
 * and saves once at the end. An error on the way returns before that save, so a failed conversion
 * adds none of the hosts.
 */
#include "config/ssh_import.hpp"

#include <set>

#include "base/uuid.hpp"
#include "config/file_io.hpp"
#include "config/store.hpp"
#include "config/text.hpp"
#include "platform/paths.hpp"

namespace morvalen::config {
namespace {

// The keywords compared against are ASCII, and no non-ASCII letter lower-cases
// to one of their letters, so ASCII lower-casing decides the same matches.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Removes every quote at both ends, paired or not; quotes inside the value stay.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

// Picks the first word without a wildcard: "*.lan web1 web2" gives "web1". A value of patterns
// only, such as "*", gives an empty text, which import_ssh_config skips.
std::string first_concrete_word(std::string_view value) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t len = 0;
        const std::size_t sp = find_unicode_space(value, pos, len);
        const std::string_view word = value.substr(pos,
                                                   sp == std::string_view::npos ? std::string_view::npos : sp - pos);
        if (!word.empty() && word.find_first_of("*?") == std::string_view::npos) return std::string(word);
        if (sp == std::string_view::npos) break;
        // A Unicode space can take several bytes, so the step is the length found and not 1.
        pos = sp + len;
    }
    return {};
}

}  // namespace

std::optional<std::uint16_t> parse_ssh_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps n in range: the largest value reached is 65535 * 10 + 9 =
        // 655359, so a long run of digits cannot overflow.
        if (n > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
}

// A Host line opens an entry, the lines after it fill that entry, and the next Host line or the
// end of the text closes it. Settings ahead of the first Host line belong to no entry and are
// dropped.
std::vector<SshHostEntry> parse_ssh_config(std::string_view text) {
    std::vector<SshHostEntry> entries;
    std::optional<SshHostEntry> open;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (nl != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        const std::string_view line = trim_unicode_space(raw);
        if (line.empty() || line.front() == '#') continue;
        std::size_t len = 0;
        const std::size_t sp = find_unicode_space(line, 0, len);
        // For a line without a blank sp is npos, and substr then takes the whole line as the
        // keyword.
        const std::string keyword = lower(line.substr(0, sp));
        const std::string_view value = sp == std::string_view::npos
                                           ? std::string_view()
                                           : strip_quotes(trim_unicode_space(line.substr(sp + len)));

        if (keyword == "host") {
            if (open) entries.push_back(std::move(*open));
            // An entry is opened even when its alias is empty; otherwise the settings of a "Host
            // *" block would land in the entry before it.
            open = SshHostEntry{first_concrete_word(value), {}, {}, std::nullopt, 22};
            continue;
        }
        if (!open) continue;
        if (keyword == "hostname") open->host_name = value;
        else if (keyword == "user") open->user = value;
        else if (keyword == "port") open->port = parse_ssh_port(value).value_or(22);
        else if (keyword == "identityfile") open->identity_file = std::string(value);
    }
    if (open) entries.push_back(std::move(*open));
    return entries;
}

Result<Server> imported_server(const SshHostEntry& e, const std::filesystem::path& home) {
    auto id = new_uuid_v4();
    if (!id) return id.error();
    Server s;
    s.id = std::move(*id);
    s.kind = "ssh";
    s.name = e.alias;
    s.folder = "SSH config";
    // ssh connects to the alias itself when no HostName is given, and this does the same.
    s.host = e.host_name.empty() ? e.alias : e.host_name;
    s.port = e.port;
    s.user = e.user.empty() ? "root" : e.user;
    s.auth = e.identity_file ? "key" : "agent";
    if (e.identity_file) {
        const std::string& f = *e.identity_file;
        // Dropping both characters of "~/" matters: joining home with a text that starts with a
        // slash would discard home. Other forms, such as "~bob/key", are kept as written.
        s.key_ref = f.size() >= 2 && f.compare(0, 2, "~/") == 0 ? path_text(home / f.substr(2)) : f;
    }
    s.apply_morv_preset = true;
    return s;
}

Result<std::uint32_t> import_ssh_config() {
    auto home = platform::home_dir();
    if (!home) return err("no home dir");
    const auto file = *home / ".ssh" / "config";
    std::error_code ec;
    // A path whose status cannot be obtained counts as nothing to import, not as an error.
    if (const auto st = std::filesystem::status(file, ec); ec || !std::filesystem::exists(st)) return 0u;

    auto data = read_file_if_exists(file);
    if (!data) return err("read config: " + data.error().text);
    if (!*data) return 0u;
    if (!is_valid_utf8(**data)) return err("read config: the file is not valid UTF-8 text");

    auto config = load_config_file();
    if (!config) return config.error();
    // Entries are matched by name alone, so a repeated import skips hosts that are already saved
    // and does not update them when their SSH settings have changed.
    std::set<std::string> names;
    for (const auto& s : config->servers) names.insert(s.name);

    std::uint32_t added = 0;
    for (const auto& entry : parse_ssh_config(**data)) {
        if (entry.alias.empty() || names.count(entry.alias)) continue;
        auto server = imported_server(entry, *home);
        if (!server) return server.error();
        config->servers.push_back(std::move(*server));
        ++added;
    }
    if (added) {
        if (auto saved = save_config(*config); !saved) return saved.error();
    }
    return added;
}

}  // namespace morvalen::config
