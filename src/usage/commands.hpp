// Command bodies of src/usage.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen::usage {

Result<json> cmd_usage_today(const Args& args, App& app);

}  // namespace morvalen::usage
