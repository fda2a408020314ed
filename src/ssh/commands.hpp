// Command bodies of src/ssh.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen::ssh {

Result<json> cmd_ssh_connect(const Args& args, App& app);

}  // namespace morvalen::ssh
