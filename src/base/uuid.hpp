// Random UUID version 4 in lower-case hyphenated text.
#pragma once

#include <string>

#include "base/result.hpp"

namespace morvalen {

// Fails only when the OS random source fails.
Result<std::string> new_uuid_v4();

}  // namespace morvalen
