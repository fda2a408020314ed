// The permission set: which plugin operations the page may call.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json_read.hpp"
#include "base/result.hpp"

namespace morvalen::host {

// A page call names a plugin operation as "plugin:<plugin>|<operation>".
struct PluginCall {
    std::string_view plugin;
    std::string_view operation;
};
// None when the name is not of that form.
std::optional<PluginCall> parse_plugin_call(std::string_view name);

// Every allowed operation, as "plugin|operation".
std::span<const std::string_view> permission_set();

// Whether the page may make this call: the operation must be in the set, and the
// opener's scopes must admit its URL (http, https, mailto, tel) or path (any).
// The failure text is what the page's call is rejected with.
Result<void> check_permission(const PluginCall& call, const json& args);

// Whether a URL falls in the opener's URL scope.
bool opener_url_allowed(std::string_view url);

}  // namespace morvalen::host
