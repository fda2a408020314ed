#include "local/commands.hpp"

#include "lib/not_available.hpp"

namespace morvalen::local {

Result<json> cmd_local_connect(const Args&, App&) { return not_available("local_connect"); }

}  // namespace morvalen::local
