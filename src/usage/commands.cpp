#include "usage/commands.hpp"

#include "usage/scan.hpp"

namespace morvalen::usage {

// Runs on a pool thread of its own: the walk blocks only that task.
Result<json> cmd_usage_today(const Args&, App&) {
    auto u = compute_usage_today();
    if (!u) return u.error();
    return to_json(*u);
}

}  // namespace morvalen::usage
