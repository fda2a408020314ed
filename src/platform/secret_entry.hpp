// The stored form of a secret, shared by every SecretStore: the entry's names,
// the UTF-16LE blob and the limits checked before a store is called.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvalen::platform {

inline constexpr std::string_view kSecretService = "Morvalen";
inline constexpr std::size_t kMaxIdBytes = 513;       // user name, UTF-8 bytes
inline constexpr std::size_t kMaxSecretUnits = 1280;  // blob of 2,560 bytes

struct SecretEntry {
    std::string target;  // "{id}.Morvalen"
    std::string user;    // the id
};

// "keyring: {err}" when the id is over the limit.
Result<SecretEntry> secret_entry(std::string_view id);

// The secret as UTF-16LE bytes without a terminator; "keyring set: {err}" when it
// has more code units than the limit.
Result<std::string> encode_secret(std::string_view secret);

// The text of a stored blob; "keyring get: {err}" for an odd length or an unpaired surrogate.
Result<std::string> decode_secret(std::string_view blob);

}  // namespace morvalen::platform
