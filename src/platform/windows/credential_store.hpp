// The Windows Credential Manager as a SecretStore: one generic credential per id.
#pragma once

#include <memory>
#include <string_view>

#include "platform/secret_store.hpp"

namespace morvalen::platform::windows {

// Written with every entry; never read back.
inline constexpr std::wstring_view kCredentialComment = L"Morvalen server secret";

std::unique_ptr<SecretStore> make_credential_store();

}  // namespace morvalen::platform::windows
