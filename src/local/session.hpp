// Local shell sessions: a shell in a pseudo-terminal, reached through the session
// registry like an SSH session.
#pragma once

#include <string>

#include "base/result.hpp"
#include "local/params.hpp"
#include "platform/pty.hpp"
#include "session/output_flow.hpp"
#include "session/queue.hpp"

namespace morvalen::local {

struct OpenedSession {
    std::string id;
    session::SessionSender sender;
};

// Blocking. On success the shell runs, its output already flows to events, and its
// loop waits for commands on the returned sender. On failure nothing is left behind.
Result<OpenedSession> open_local_session(const LocalParams& params, session::OutputFlow& output);

// The session's command loop: applies Data, Resize and Close in queue order.
// Ends on Close (ending the shell) or when every sender is gone (leaving it).
void local_session_loop(platform::Pty pty, session::SessionReceiver rx, platform::PtyWriter writer,
                        platform::PtyChild child);

// Forwards the terminal's output, one "ssh-data" per read, then one "ssh-closed".
void local_reader_thread(session::OutputFlow& output, std::string id, platform::PtyReader reader);

}  // namespace morvalen::local
