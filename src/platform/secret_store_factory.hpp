// The system credential store: the freedesktop Secret Service through libsecret.
#pragma once

#include <chrono>
#include <memory>

#include "platform/secret_store.hpp"

namespace morvalen::platform {

// Every call ends within timeout: a store that does not answer (no session bus,
// no provider, a prompt nobody answers) gives the operation's error text.
std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds timeout);

// The store the program uses, with the default timeout.
std::unique_ptr<SecretStore> make_system_secret_store();

}  // namespace morvalen::platform
