// Winsock for the SSH connections: start-up, the wait of a session loop on its
// sockets and event objects, and a connected pair of loopback sockets.
#pragma once

#include <winsock2.h>

#include <span>

#include "base/result.hpp"
#include "base/unique_socket.hpp"

namespace morvalen::platform::windows {

// WSAStartup, once per process; false when Winsock is not available.
bool winsock_ready();

// poll's part on Windows: waits until a socket of fds is ready as its events ask
// (entries with kNoSocket are left out), one of the event objects in wakes is set,
// or timeout_ms passes (-1: no limit); then fills every revents as WSAPoll does.
// The sockets stay non-blocking and registered with nothing once it returns.
// The number of sockets ready, or -1 on a failure.
int wait_sockets(std::span<pollfd> fds, std::span<void* const> wakes, int timeout_ms);

// Two connected, non-blocking TCP sockets on 127.0.0.1 without delayed sends: the
// stand-in for a socketpair. The listener takes one connection from our own socket
// and is closed before this returns.
Result<void> loopback_pair(UniqueSocket& a, UniqueSocket& b);

// The system's message for a Winsock error code, then " (os error {code})".
std::string socket_error_text(int code);

}  // namespace morvalen::platform::windows
