// open_ssh_session: a connection with a shell on a pseudo-terminal, handed to its loop.
#pragma once

#include <string>
#include <string_view>

#include "base/app.hpp"
#include "base/result.hpp"
#include "session/queue.hpp"
#include "ssh/connect_params.hpp"

namespace morvalen::ssh {

struct OpenedSession {
    std::string id;
    session::SessionSender sender;
};

// Trims white space; with preset, a line starting with "tmux" gets the preset suffix.
std::string build_startup_command(std::string_view startup, bool preset);

// Connects, opens the channel, pty and shell, types the startup line and starts the
// session's loop. A failure releases everything and starts nothing.
Result<OpenedSession> open_ssh_session(App& app, const ConnectParams& params);

}  // namespace morvalen::ssh
