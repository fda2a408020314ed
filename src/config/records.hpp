// The configuration records (Config, Settings, Folder, Server) with their
// defaults, strict JSON readers and JSON writers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.hpp"

namespace morvalen::config {

struct Folder {
    std::string name;

    bool operator==(const Folder&) const = default;
};

// A saved connection or local folder entry; member order is the file and JSON order.
struct Server {
    std::string id;
    std::string kind = "ssh";
    std::string name;
    std::optional<std::string> folder;
    std::optional<std::string> path;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::string auth = "key";
    std::optional<std::string> key_ref;
    std::optional<std::string> jump;
    std::string term = "xterm-256color";
    std::optional<std::string> startup;
    bool apply_morv_preset = false;
    std::vector<std::string> tags;

    bool operator==(const Server&) const = default;
};

struct Settings {
    std::string theme = "tokyo-night";
    std::string font = "JetBrains Mono";
    std::uint32_t font_size = 14;
    std::uint32_t scrollback = 100000;
    std::string cursor_style = "bar";
    bool cursor_blink = true;
    bool copy_on_select = false;
    float line_height = 1.0f;
    std::uint32_t term_pad_bottom = 0;
    std::string right_click = "menu";
    std::string default_shell;
    bool restore_sessions = true;
    std::string startup_mode;
    std::vector<std::string> pinned_servers;
    // Action id to key text; the order of entries carries no meaning.
    std::map<std::string, std::string> keybinds;
    bool auto_reconnect = true;
    bool visual_bell = false;
    bool agent_detect = true;
    bool notify_enabled = true;
    bool notify_agents_only = true;
    bool paste_upload = false;

    bool operator==(const Settings&) const = default;
};

struct Config {
    std::uint32_t version = 1;
    Settings settings;
    std::vector<Folder> folders;
    std::vector<Server> servers;

    bool operator==(const Config&) const = default;
};

// Readers of a JSON object (or the array of field values in declaration order).
// Errors are the bare reasons ("missing field `name`", "invalid type: ..."), which
// callers wrap with their own step. In this form null is accepted only for the
// optional texts and an array longer than the record is an error.
Result<Folder> read_folder_json(const json& v);
Result<Server> read_server_json(const json& v);
Result<Settings> read_settings_json(const json& v);
Result<Config> read_config_json(const json& v);

// Same rules for a tree converted from TOML: no null exists there, and values
// beyond a record's last field are ignored.
enum class Source { Json, Toml };
Result<Config> read_config(const json& v, Source source);

// JSON forms: every key in declaration order, none as null; lineHeight as the
// shortest text of the 32-bit value (null when not finite).
json to_json(const Folder& f);
json to_json(const Server& s);
json to_json(const Settings& s);
json to_json(const Config& c);

}  // namespace morvalen::config
