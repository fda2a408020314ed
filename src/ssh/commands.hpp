// Command bodies of src/ssh.
#pragma once

#include "lib/args.hpp"
#include "lib/app.hpp"

namespace morvalen::ssh {

Result<json> cmd_ssh_connect(const Args& args, App& app);

}  // namespace morvalen::ssh
