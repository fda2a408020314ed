// Command bodies of src/local.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen::local {

Result<json> cmd_local_connect(const Args& args, App& app);

}  // namespace morvalen::local
