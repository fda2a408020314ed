// Secrets of saved servers, one per id, kept in app.secrets (never in servers.toml).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app.hpp"
#include "base/result.hpp"

namespace morvalen::config {

// Some text (possibly empty) when a secret is stored, none when not. Errors:
// "keyring: {err}" (id over the limit), "keyring get: {err}" (store failure).
// Any thread.
Result<std::optional<std::string>> get_secret(App& app, std::string_view server_id);

// "keyring: {err}" or "keyring set: {err}".
Result<void> set_secret(App& app, std::string_view server_id, std::string_view secret);

// Succeeds also when nothing was stored; "keyring: {err}" or "keyring delete: {err}".
Result<void> delete_secret(App& app, std::string_view server_id);

}  // namespace morvalen::config
