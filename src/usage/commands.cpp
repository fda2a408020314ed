#include "usage/commands.hpp"

#include "lib/not_available.hpp"

namespace morvalen::usage {

Result<json> cmd_usage_today(const Args&, App&) { return not_available("usage_today"); }

}  // namespace morvalen::usage
