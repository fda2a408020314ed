// SecretStore: the OS credential store seam, one secret text per id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvalen::platform {

// Implementations check the store's limits themselves and report an unreachable
// store as an error text, never as "no secret". Any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when no secret is stored for the id.
    virtual Result<std::optional<std::string>> get(std::string_view id) = 0;
    virtual Result<void> set(std::string_view id, std::string_view secret) = 0;
    // Removing an id that has no secret is no failure.
    virtual Result<void> remove(std::string_view id) = 0;
};

}  // namespace morvalen::platform
