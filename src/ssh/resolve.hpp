// A saved server's id to the ConnectParams that reach it, its stored secret filled in.
#pragma once

#include <string_view>

#include "base/app.hpp"
#include "base/result.hpp"
#include "ssh/connect_params.hpp"

namespace morvalen::ssh {

// Reads servers.toml and the credential store afresh; "server not found" when no
// server has the id (byte for byte).
Result<ConnectParams> resolve_saved_server(App& app, std::string_view id);

}  // namespace morvalen::ssh
