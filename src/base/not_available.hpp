// The reply of a command whose body this build does not have yet.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvalen {

inline Error not_available(std::string_view command) {
    return err(std::string(command) + " is not available yet");
}

}  // namespace morvalen
