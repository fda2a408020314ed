// User authentication on a freshly handshaken session: password or key file.
#pragma once

#include "base/result.hpp"
#include "ssh/connect_params.hpp"

namespace morvalen::ssh {

class SshConnection;

// One attempt with the method params.auth names; no fallback, no prompt.
// No error text ever holds the password or the passphrase.
Result<void> ssh_authenticate(SshConnection& conn, const ConnectParams& params);

}  // namespace morvalen::ssh
