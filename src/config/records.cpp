/*
 * Turns a JSON tree, or one converted from TOML, into the configuration records and back. Reading
 * is driven by tables: a Field pairs a key with a setter, a Shape describes a record, and
 * read_record walks the tree against it, with the setters of Config calling it again for nested
 * records. The first error ends the read, so a caller gets a complete record or an error, not a
 * half-filled one. Writing does not use the tables: the to_json functions name the keys again, so
 * a new member needs an entry in both places.
 */
#include "config/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <span>

namespace morvalen::config {
namespace {

// TOML date and time values arrive as binary nodes: no field accepts them.
Error type_error(const json& v, std::string_view expected) {
    if (v.is_binary()) return err("invalid type: datetime, expected " + std::string(expected));
    return invalid_type(v, expected);
}

// The text is taken as it is, empty included; on a wrong type out keeps its earlier value.
Result<void> set_text(const json& v, std::string& out) {
    if (!v.is_string()) return type_error(v, "a string");
    out = v.get<std::string>();
    return {};
}

// Null clears the field, which is how to_json writes an empty optional. The other setters reject
// null.
Result<void> set_opt_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return type_error(v, "a string");
    out = v.get<std::string>();
    return {};
}

Result<void> set_bool(const json& v, bool& out) {
    if (!v.is_boolean()) return type_error(v, "a boolean");
    out = v.get<bool>();
    return {};
}

// The binary test has to come before Read, so that a date is reported as "datetime". Any other
// error is the one Read gives, passed on unchanged, and out is assigned only on success.
template <class T, Result<T> (*Read)(const json&)>
Result<void> set_unsigned(const json& v, T& out, std::string_view name) {
    if (v.is_binary()) return type_error(v, name);
    auto r = Read(v);
    if (!r) return r.error();
    out = *r;
    return {};
}

Result<void> set_u16(const json& v, std::uint16_t& out) { return set_unsigned<std::uint16_t, read_u16>(v, out, "u16"); }
Result<void> set_u32(const json& v, std::uint32_t& out) { return set_unsigned<std::uint32_t, read_u32>(v, out, "u32"); }

// The line height. A value no 32-bit float can hold as a number (nan, inf, or
// beyond its range like 1e39) reads as the default, so that the loaded record
// has a JSON form and can always be saved back.
Result<void> set_f32(const json& v, float& out) {
    float f = 0;
    // Whole numbers are accepted too, so 1 reads as 1.0. The unsigned test must precede the
    // integer test, because is_number_integer is also true for unsigned values, and one above the
    // signed 64-bit range would then come out negative.
    if (v.is_number_float()) f = static_cast<float>(v.get<double>());
    else if (v.is_number_unsigned()) f = static_cast<float>(v.get<std::uint64_t>());
    else if (v.is_number_integer()) f = static_cast<float>(v.get<std::int64_t>());
    else return type_error(v, "f32");
    out = std::isfinite(f) ? f : Settings{}.line_height;
    return {};
}

// The items are collected in a local list, so a bad one in the middle leaves out untouched. A good
// array replaces the previous content and is not appended to it.
Result<void> set_texts(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return type_error(v, "a sequence");
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return type_error(item, "a string");
        list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return {};
}

// Only the values are checked; the keys are taken as they come. As with the lists, out changes
// only once every entry has passed.
Result<void> set_text_map(const json& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return type_error(v, "a map");
    std::map<std::string, std::string> map;
    for (const auto& [k, item] : v.items()) {
        if (!item.is_string()) return type_error(item, "a string");
        map[k] = item.get<std::string>();
    }
    out = std::move(map);
    return {};
}

// One row of a record's table. The setter receives the Source because nested records have to pass
// it on; plain values ignore it.
template <class T>
struct Field {
    std::string_view key;
    std::function<Result<void>(const json&, T&, Source)> set;
};

// The order of fields is also the order of elements in the array form, so moving a row changes how
// arrays are read. The span only refers to the table, which must therefore live as long as the
// Shape.
template <class T>
struct Shape {
    std::string_view struct_name;  // "struct Server"
    std::span<const Field<T>> fields;
    std::optional<std::size_t> required;  // index of the field that must be present
    std::string_view short_array;         // expectation for an array too short to reach it
};

// Accepts an object, matched by key in any order, or an array, matched by position. The record
// starts from its member defaults, and whatever the input leaves out keeps them: an empty object
// read as Settings has font_size 14, while read as Server it fails for want of "name".
template <class T>
Result<T> read_record(const json& v, Source src, const Shape<T>& shape) {
    T out{};
    if (v.is_object()) {
        bool have_required = !shape.required;
        // A key that matches no field is skipped without an error, so a file holding additional
        // keys still loads.
        for (const auto& [key, value] : v.items()) {
            for (std::size_t i = 0; i < shape.fields.size(); ++i) {
                if (shape.fields[i].key != key) continue;
                if (auto r = shape.fields[i].set(value, out, src); !r) return r.error();
                if (shape.required && *shape.required == i) have_required = true;
                break;
            }
        }
        // have_required starts as true when the shape requires nothing, so required holds an index
        // whenever this line dereferences it.
        if (!have_required) return missing_field(shape.fields[*shape.required].key);
        return out;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        // A Server requires index 2: an array of 2 elements fails here, while one of 3 passes and
        // leaves the other twelve fields at their defaults.
        if (shape.required && n <= *shape.required) return invalid_length(n, shape.short_array);
        for (std::size_t i = 0; i < n && i < shape.fields.size(); ++i)
            if (auto r = shape.fields[i].set(v[i], out, src); !r) return r.error();
        // Tested after the setters, so a wrong type in a known position is reported ahead of the
        // surplus length.
        if (src == Source::Json && n > shape.fields.size()) return invalid_length(n, "fewer elements in array");
        return out;
    }
    return type_error(v, shape.struct_name);
}

// Wraps a setter for plain values in a lambda bound to one member. The macro is undefined after
// the tables.
#define FIELD(T, key, member, setter)                                        \
    Field<T> {                                                               \
        key, [](const json& v, T& r, Source) { return setter(v, r.member); } \
    }

const Field<Folder> kFolderFields[] = {
    FIELD(Folder, "name", name, set_text),
};
const Shape<Folder> kFolderShape{"struct Folder", kFolderFields, 0, "struct Folder with 1 element"};

// Rows follow the member order of Server. A row inserted ahead of "name" would shift the required
// index given in kServerShape.
const Field<Server> kServerFields[] = {
    FIELD(Server, "id", id, set_text),
    FIELD(Server, "kind", kind, set_text),
    FIELD(Server, "name", name, set_text),
    FIELD(Server, "folder", folder, set_opt_text),
    FIELD(Server, "path", path, set_opt_text),
    FIELD(Server, "host", host, set_text),
    FIELD(Server, "port", port, set_u16),
    FIELD(Server, "user", user, set_text),
    FIELD(Server, "auth", auth, set_text),
    FIELD(Server, "keyRef", key_ref, set_opt_text),
    FIELD(Server, "jump", jump, set_opt_text),
    FIELD(Server, "term", term, set_text),
    FIELD(Server, "startup", startup, set_opt_text),
    FIELD(Server, "applyMorvPreset", apply_morv_preset, set_bool),
    FIELD(Server, "tags", tags, set_texts),
};
// Index 2 is "name", the one field without which a server is refused. The 15 in the message is the
// number of rows above and has to follow it.
const Shape<Server> kServerShape{"struct Server", kServerFields, 2, "struct Server with 15 elements"};

// The text setters check the type only, so an unknown theme or cursorStyle is loaded as written.
const Field<Settings> kSettingsFields[] = {
    FIELD(Settings, "theme", theme, set_text),
    FIELD(Settings, "font", font, set_text),
    FIELD(Settings, "fontSize", font_size, set_u32),
    FIELD(Settings, "scrollback", scrollback, set_u32),
    FIELD(Settings, "cursorStyle", cursor_style, set_text),
    FIELD(Settings, "cursorBlink", cursor_blink, set_bool),
    FIELD(Settings, "copyOnSelect", copy_on_select, set_bool),
    FIELD(Settings, "lineHeight", line_height, set_f32),
    FIELD(Settings, "termPadBottom", term_pad_bottom, set_u32),
    FIELD(Settings, "rightClick", right_click, set_text),
    FIELD(Settings, "defaultShell", default_shell, set_text),
    FIELD(Settings, "restoreSessions", restore_sessions, set_bool),
    FIELD(Settings, "startupMode", startup_mode, set_text),
    FIELD(Settings, "pinnedServers", pinned_servers, set_texts),
    FIELD(Settings, "keybinds", keybinds, set_text_map),
    FIELD(Settings, "autoReconnect", auto_reconnect, set_bool),
    FIELD(Settings, "visualBell", visual_bell, set_bool),
    FIELD(Settings, "agentDetect", agent_detect, set_bool),
    FIELD(Settings, "notifyEnabled", notify_enabled, set_bool),
    FIELD(Settings, "notifyAgentsOnly", notify_agents_only, set_bool),
    FIELD(Settings, "pasteUpload", paste_upload, set_bool),
};
// With nothing required, an empty object or array is valid and gives the default settings.
const Shape<Settings> kSettingsShape{"struct Settings", kSettingsFields, std::nullopt, ""};

#undef FIELD

// One bad item rejects the whole list. Repeated ids or names are not looked for here, and an empty
// array gives an empty list.
template <class T>
Result<void> set_records(const json& v, std::vector<T>& out, Source src, const Shape<T>& shape) {
    if (!v.is_array()) return type_error(v, "a sequence");
    std::vector<T> list;
    list.reserve(v.size());
    for (const auto& item : v) {
        auto r = read_record(item, src, shape);
        if (!r) return r.error();
        list.push_back(std::move(*r));
    }
    out = std::move(list);
    return {};
}

// The nested rows hand src down, so the rule on surplus array elements holds at every depth. The
// version is only stored, not compared with anything.
const Field<Config> kConfigFields[] = {
    {"version", [](const json& v, Config& c, Source) { return set_u32(v, c.version); }},
    {"settings",
     [](const json& v, Config& c, Source src) -> Result<void> {
         // The nested read starts from the defaults of Settings, so a partial settings object
         // changes just the keys it names.
         auto r = read_record(v, src, kSettingsShape);
         if (!r) return r.error();
         c.settings = std::move(*r);
         return {};
     }},
    {"folders", [](const json& v, Config& c, Source src) { return set_records(v, c.folders, src, kFolderShape); }},
    {"servers", [](const json& v, Config& c, Source src) { return set_records(v, c.servers, src, kServerShape); }},
};
const Shape<Config> kConfigShape{"struct Config", kConfigFields, std::nullopt, ""};

json opt_json(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The shortest text that reads back as the same 32-bit float, carried as the
// double of that text so the JSON writer prints it the same way.
json float_json(float f) {
    // JSON has no way to write nan or inf.
    if (!std::isfinite(f)) return nullptr;
    char buf[64];
    // Widening 1.2f directly to double would print 1.2000000476837158; going through the text
    // "1.2" prints 1.2. The shortest form of a float is far below 64 characters, which leaves room
    // for the terminator strtod needs.
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    *res.ptr = '\0';
    return std::strtod(buf, nullptr);
}

}  // namespace

Result<Folder> read_folder_json(const json& v) { return read_record(v, Source::Json, kFolderShape); }
Result<Server> read_server_json(const json& v) { return read_record(v, Source::Json, kServerShape); }
Result<Settings> read_settings_json(const json& v) { return read_record(v, Source::Json, kSettingsShape); }
Result<Config> read_config_json(const json& v) { return read_record(v, Source::Json, kConfigShape); }
Result<Config> read_config(const json& v, Source source) { return read_record(v, source, kConfigShape); }

// A braced list of pairs whose first items are strings becomes an object, here one with the single
// key "name".
json to_json(const Folder& f) { return json{{"name", f.name}}; }

// Empty optionals are written as null and not left out, so the object has the same keys for every
// server.
json to_json(const Server& s) {
    json o = json::object();
    o["id"] = s.id;
    o["kind"] = s.kind;
    o["name"] = s.name;
    o["folder"] = opt_json(s.folder);
    o["path"] = opt_json(s.path);
    o["host"] = s.host;
    o["port"] = s.port;
    o["user"] = s.user;
    o["auth"] = s.auth;
    o["keyRef"] = opt_json(s.key_ref);
    o["jump"] = opt_json(s.jump);
    o["term"] = s.term;
    o["startup"] = opt_json(s.startup);
    o["applyMorvPreset"] = s.apply_morv_preset;
    o["tags"] = s.tags;
    return o;
}

json to_json(const Settings& s) {
    json o = json::object();
    o["theme"] = s.theme;
    o["font"] = s.font;
    o["fontSize"] = s.font_size;
    o["scrollback"] = s.scrollback;
    o["cursorStyle"] = s.cursor_style;
    o["cursorBlink"] = s.cursor_blink;
    o["copyOnSelect"] = s.copy_on_select;
    o["lineHeight"] = float_json(s.line_height);
    o["termPadBottom"] = s.term_pad_bottom;
    o["rightClick"] = s.right_click;
    o["defaultShell"] = s.default_shell;
    o["restoreSessions"] = s.restore_sessions;
    o["startupMode"] = s.startup_mode;
    o["pinnedServers"] = s.pinned_servers;
    // Starts as an object so that an empty map is written as {}. A default json value is null,
    // which set_text_map would refuse on reading back.
    json keys = json::object();
    for (const auto& [k, v] : s.keybinds) keys[k] = v;
    o["keybinds"] = std::move(keys);
    o["autoReconnect"] = s.auto_reconnect;
    o["visualBell"] = s.visual_bell;
    o["agentDetect"] = s.agent_detect;
    o["notifyEnabled"] = s.notify_enabled;
    o["notifyAgentsOnly"] = s.notify_agents_only;
    o["pasteUpload"] = s.paste_upload;
    return o;
}

json to_json(const Config& c) {
    // For the same reason both lists start as arrays: an empty one becomes [], where null would
    // fail in set_records.
    json folders = json::array();
    for (const auto& f : c.folders) folders.push_back(to_json(f));
    json servers = json::array();
    for (const auto& s : c.servers) servers.push_back(to_json(s));
    json o = json::object();
    o["version"] = c.version;
    o["settings"] = to_json(c.settings);
    o["folders"] = std::move(folders);
    o["servers"] = std::move(servers);
    return o;
}

}  // namespace morvalen::config
