/*
 * Decides which plugin operations the page may call. A command name is split into plugin and
 * operation; the two are then joined into a key and looked up in a fixed table, and opening a URL
 * must also pass a test of its scheme. An operation missing from the table is refused with a text
 * that names it. Nothing here changes state, so the outcome depends on the call and its arguments
 * alone.
 */
#include "host/permissions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace morvalen::host {
namespace {

// The one capability of window "main", resolved: 119 operations.
constexpr std::string_view kAllowed[] = {
    // application information
    "app|name",
    "app|version",
    "app|identifier",
    "app|framework_version",
    "app|bundle_type",
    "app|supports_multiple_windows",
    "app|register_listener",
    "app|remove_listener",
    // events
    "event|listen",
    "event|unlisten",
    "event|emit",
    "event|emit_to",
    // images
    "image|new",
    "image|from_bytes",
    "image|from_path",
    "image|rgba",
    "image|size",
    // menus
    "menu|new",
    "menu|create_default",
    "menu|get",
    "menu|append",
    "menu|prepend",
    "menu|insert",
    "menu|remove",
    "menu|remove_at",
    "menu|items",
    "menu|popup",
    "menu|text",
    "menu|set_text",
    "menu|is_enabled",
    "menu|set_enabled",
    "menu|is_checked",
    "menu|set_checked",
    "menu|set_accelerator",
    "menu|set_icon",
    "menu|set_as_app_menu",
    "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp",
    "menu|set_as_help_menu_for_nsapp",
    // paths
    "path|resolve_directory",
    "path|resolve",
    "path|normalize",
    "path|join",
    "path|dirname",
    "path|extname",
    "path|basename",
    "path|is_absolute",
    // resources
    "resources|close",
    // tray icons
    "tray|new",
    "tray|get_by_id",
    "tray|remove_by_id",
    "tray|set_icon",
    "tray|set_icon_as_template",
    "tray|set_icon_with_as_template",
    "tray|set_menu",
    "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path",
    "tray|set_title",
    "tray|set_tooltip",
    "tray|set_visible",
    // web views
    "webview|get_all_webviews",
    "webview|webview_position",
    "webview|webview_size",
    "webview|internal_toggle_devtools",
    // windows: the read-only queries and three changes
    "window|get_all_windows",
    "window|title",
    "window|theme",
    "window|scale_factor",
    "window|inner_position",
    "window|outer_position",
    "window|inner_size",
    "window|outer_size",
    "window|is_fullscreen",
    "window|is_minimized",
    "window|is_maximized",
    "window|is_focused",
    "window|is_decorated",
    "window|is_resizable",
    "window|is_maximizable",
    "window|is_minimizable",
    "window|is_closable",
    "window|is_visible",
    "window|is_enabled",
    "window|is_always_on_top",
    "window|current_monitor",
    "window|primary_monitor",
    "window|monitor_from_point",
    "window|available_monitors",
    "window|cursor_position",
    "window|activity_name",
    "window|scene_identifier",
    "window|set_title",
    "window|destroy",
    "window|toggle_maximize",
    // clipboard
    "clipboard|read_text",
    "clipboard|write_text",
    "clipboard|read_image",
    // dialogs (confirm is the message box with OK and Cancel)
    "dialog|message",
    "dialog|open",
    "dialog|save",
    // notifications
    "notification|is_permission_granted",
    "notification|request_permission",
    "notification|permission_state",
    "notification|check_permissions",
    "notification|notify",
    "notification|show",
    "notification|batch",
    "notification|cancel",
    "notification|get_pending",
    "notification|get_active",
    "notification|remove_active",
    "notification|register_action_types",
    "notification|register_listener",
    "notification|create_channel",
    "notification|delete_channel",
    "notification|list_channels",
    // opener
    "opener|open_url",
    "opener|open_path",
    "opener|reveal_item_in_dir",
};
// Adding or removing an entry breaks the build until this count is changed with it.
static_assert(std::size(kAllowed) == 119);

bool lower_starts_with(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

// Splits at the first bar: "plugin:dialog|open" gives "dialog" and "open". Both parts are views
// into the caller's string, which must outlive the PluginCall.
std::optional<PluginCall> parse_plugin_call(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const auto bar = name.find('|');
    // Neither part may be empty, so "plugin:|open" and "plugin:dialog|" are no plugin calls;
    // PageBridge::on_message hands such names to the ordinary command hook.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return PluginCall{name.substr(0, bar), name.substr(bar + 1)};
}

std::span<const std::string_view> permission_set() { return kAllowed; }

bool opener_url_allowed(std::string_view url) {
    // The scope patterns "http://*", "https://*", "mailto:*" and "tel:*"; schemes are case-insensitive.
    return lower_starts_with(url, "http://") || lower_starts_with(url, "https://") ||
           lower_starts_with(url, "mailto:") || lower_starts_with(url, "tel:");
}

Result<void> check_permission(const PluginCall& call, const json& args) {
    // confirm is the dialog plugin's message box with OK and Cancel.
    const std::string_view op = call.plugin == "dialog" && call.operation == "confirm" ? "message" : call.operation;
    std::string key;
    // Entries are compared whole and with their case. "dialog|confirm" is thus looked up as
    // "dialog|message", and an operation that holds a second bar finds no entry.
    key.append(call.plugin).append("|").append(op);
    if (std::find(std::begin(kAllowed), std::end(kAllowed), key) == std::end(kAllowed))
        return err(std::string(call.plugin) + "." + std::string(call.operation) +
                   " not allowed: it is not in the permission set of window \"main\"");
    if (call.plugin == "opener" && call.operation == "open_url") {
        const auto it = args.is_object() ? args.find("url") : args.end();
        // The order of these tests matters: the iterator must point at a member before it is read,
        // and get_ref throws when the value is not a string. A missing url, or args that are no
        // object, is refused like a foreign scheme.
        if (it == args.end() || !it->is_string() || !opener_url_allowed(it->get_ref<const std::string&>()))
            return err("opener.open_url not allowed: the URL is outside the opener's scope (http, https, mailto, tel)");
    }
    return {};
}

}  // namespace morvalen::host
