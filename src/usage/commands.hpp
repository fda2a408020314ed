// Command bodies of src/usage.
#pragma once

#include "lib/args.hpp"
#include "lib/app.hpp"

namespace morvalen::usage {

Result<json> cmd_usage_today(const Args& args, App& app);

}  // namespace morvalen::usage
