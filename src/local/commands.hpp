// Command bodies of src/local.
#pragma once

#include "lib/args.hpp"
#include "lib/app.hpp"

namespace morvalen::local {

Result<json> cmd_local_connect(const Args& args, App& app);

}  // namespace morvalen::local
