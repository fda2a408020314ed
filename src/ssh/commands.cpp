#include "ssh/commands.hpp"

#include "lib/not_available.hpp"

namespace morvalen::ssh {

Result<json> cmd_ssh_connect(const Args&, App&) { return not_available("ssh_connect"); }

}  // namespace morvalen::ssh
