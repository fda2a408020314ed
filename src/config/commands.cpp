/*
 * Turns command arguments into changes of the configuration file, the credential store and the
 * known hosts, and answers with JSON or the first error met. Arguments are read before anything is
 * changed, so a malformed request leaves all of them alone. Edits of servers, folders and settings
 * pass through update_config as a small function working on the freshly loaded configuration.
 * Deleting a server is split in two: the record goes at once, and the returned function removes
 * the credential later.
 */
#include "config/commands.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "config/known_hosts.hpp"
#include "config/records.hpp"
#include "config/secrets.hpp"
#include "config/ssh_import.hpp"
#include "config/store.hpp"
#include "config/text.hpp"

namespace morvalen::config {
namespace {

// The frame of every changing command: read the file afresh, change, write it whole.
template <class Change>
Result<void> update_config(Change&& change) {
    auto config = load_config_file();
    if (!config) return config.error();
    // An error from the change returns before save_config, so a half-made change is not written.
    if (auto r = change(*config); !r) return r.error();
    return save_config(*config);
}

}  // namespace

Result<json> cmd_load_config(const Args&, App&) {
    auto config = load_config_file();
    if (!config) return config.error();
    return to_json(*config);
}

// Adds or replaces one server, matched by id. The reply is the stored record, which is how the
// caller learns an id made here.
Result<json> cmd_save_server(const Args& args, App&) {
    auto server = args.record("server", read_server_json);
    if (!server) return server.error();
    // An empty id marks a new server. The id is made before the file is loaded, so a failing
    // random source changes nothing.
    if (server->id.empty()) {
        auto id = new_uuid_v4();
        if (!id) return id.error();
        server->id = std::move(*id);
    }
    auto saved = update_config([&](Config& c) -> Result<void> {
        const auto it = std::find_if(c.servers.begin(), c.servers.end(),
                                     [&](const Server& s) { return s.id == server->id; });
        // Replaced in place, so an edited server keeps its position in the list. The record is
        // copied, not moved, because the reply below still needs it.
        if (it != c.servers.end()) *it = *server;
        else c.servers.push_back(*server);
        return {};
    });
    if (!saved) return saved.error();
    return to_json(*server);
}

Result<std::function<Result<json>()>> cmd_delete_server(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    auto saved = update_config([&](Config& c) -> Result<void> {
        // An unknown id removes nothing and is no error; the file is saved and the credential step
        // returned all the same, so repeating a delete can still clear a leftover password.
        std::erase_if(c.servers, [&](const Server& s) { return s.id == *id; });
        return {};
    });
    if (!saved) return saved.error();
    // Only after the record is gone, and off the main thread: the store may take its
    // whole time limit. The reply does not depend on the outcome.
    return std::function<Result<json>()>([&app, id = std::move(*id)]() -> Result<json> {
        // The function holds app by reference, so the App must outlive it; the id is its own copy.
        // A failed deletion is only logged, and the reply is null either way.
        if (auto deleted = delete_secret(app, id); !deleted)
            log::warn("config",
                      "the password of a deleted server stays in the credential store: " + deleted.error().text);
        return json(nullptr);
    });
}

// Reorders the stored servers by the given ids. It neither adds nor removes records: ids that
// match no server are ignored.
Result<json> cmd_save_server_order(const Args& args, App&) {
    auto ids = args.texts("ids");
    if (!ids) return ids.error();
    std::unordered_map<std::string, std::size_t> position;
    // An id listed twice takes its last position.
    for (std::size_t i = 0; i < ids->size(); ++i) position[(*ids)[i]] = i;
    auto saved = update_config([&](Config& c) -> Result<void> {
        auto pos = [&](const Server& s) {
            const auto it = position.find(s.id);
            // Servers not in the list sort last, so one the caller did not know of is kept.
            return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
        };
        // Stable, so the unlisted servers, which all compare equal, keep their order: stored A, B,
        // C, D with ids C, A becomes C, A, B, D.
        std::stable_sort(c.servers.begin(), c.servers.end(),
                         [&](const Server& a, const Server& b) { return pos(a) < pos(b); });
        return {};
    });
    if (!saved) return saved.error();
    return json(nullptr);
}

Result<json> cmd_save_folders(const Args& args, App&) {
    auto names = args.texts("folders");
    if (!names) return names.error();
    std::vector<Folder> folders;
    std::set<std::string> taken;
    for (auto& name : *names) {
        // Skips blank names and repeats, keeping the first of each. Trimming serves only the blank
        // test: names are compared and stored as given, so "a" and " a" are two folders.
        if (trim_unicode_space(name).empty() || !taken.insert(name).second) continue;
        folders.push_back(Folder{name});
    }
    auto saved = update_config([&](Config& c) -> Result<void> {
        // Replaces the whole list: a folder missing from the argument is dropped, and an empty
        // argument clears them all.
        c.folders = std::move(folders);
        return {};
    });
    if (!saved) return saved.error();
    return json(nullptr);
}

Result<json> cmd_save_settings(const Args& args, App&) {
    auto settings = args.record("settings", read_settings_json);
    if (!settings) return settings.error();
    auto saved = update_config([&](Config& c) -> Result<void> {
        // The settings are replaced as a whole, not merged with the stored ones; the servers and
        // folders just loaded are written back with them.
        c.settings = std::move(*settings);
        return {};
    });
    if (!saved) return saved.error();
    return json(nullptr);
}

Result<json> cmd_config_path(const Args&, App&) {
    auto path = config_file_path();
    if (!path) return path.error();
    return json(path_text(*path));
}

Result<json> cmd_import_ssh_config(const Args&, App&) {
    auto added = import_ssh_config();
    if (!added) return added.error();
    return json(*added);
}

Result<json> cmd_set_secret(const Args& args, App& app) {
    auto id = args.text("serverId");
    if (!id) return id.error();
    auto secret = args.text("secret");
    if (!secret) return secret.error();
    if (auto r = set_secret(app, *id, *secret); !r) return r.error();
    return json(nullptr);
}

// Reads the secret but replies only whether there is one, so its text does not reach the caller. A
// failed lookup is an error, not false.
Result<json> cmd_has_secret(const Args& args, App& app) {
    auto id = args.text("serverId");
    if (!id) return id.error();
    auto secret = get_secret(app, *id);
    if (!secret) return secret.error();
    return json(secret->has_value());
}

Result<json> cmd_forget_host_key(const Args& args, App&) {
    auto host = args.text("host");
    if (!host) return host.error();
    // The host and port together name the entry to forget; a port that does not read as a 16-bit
    // number is refused before the known hosts are touched.
    auto port = args.u16("port");
    if (!port) return port.error();
    if (auto r = forget_known_host(*host, *port); !r) return r.error();
    return json(nullptr);
}

}  // namespace morvalen::config
