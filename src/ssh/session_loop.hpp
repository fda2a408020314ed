// The I/O loop of one SSH terminal session.
#pragma once

#include <string>

#include "base/app.hpp"
#include "session/queue.hpp"
#include "ssh/connection.hpp"

namespace morvalen::ssh {

// Starts the session's own thread (detached). It owns the connection, the channel
// and the receiver from now on, emits "ssh-data" for output and "ssh-closed" once
// with "eof", "closed" or "disconnected", then releases everything.
void start_ssh_session_loop(App& app, std::string id, SshConnection conn, ChannelHandle channel,
                            session::SessionReceiver rx);

}  // namespace morvalen::ssh
