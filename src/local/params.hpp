// LocalParams: the arguments of a local shell, and their reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.hpp"

namespace morvalen::local {

struct LocalParams {
    std::optional<std::string> shell;
    std::optional<std::string> cwd;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<std::string> startup;
};

// An object, or an array of the values in declared order (missing ones take their
// defaults). The error is the reason alone; the caller names the argument.
Result<LocalParams> read_local_params(const json& v);

}  // namespace morvalen::local
