// How a caller reaches the commands without knowing their table.
#pragma once

#include <functional>
#include <string_view>

#include "base/json_read.hpp"
#include "base/result.hpp"

namespace morvalen {

// Called exactly once per call, from the thread that finished it.
using Reply = std::function<void(Result<json>)>;

// Calls the command `name`; an unknown name is answered with the host's text.
using CommandCall = std::function<void(std::string_view name, json args, Reply reply)>;

}  // namespace morvalen
