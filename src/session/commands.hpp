// Command bodies of src/session.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen::session {

Result<json> cmd_ssh_send(const Args& args, App& app);
Result<json> cmd_ssh_resize(const Args& args, App& app);
Result<json> cmd_ssh_disconnect(const Args& args, App& app);

}  // namespace morvalen::session
