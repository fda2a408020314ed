// The socket side of SshConnection: TCP connect with a deadline, the socket pair of a
// jump tunnel, and the socket helpers the connect steps share.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/unique_socket.hpp"

namespace morvalen::ssh::detail {

inline constexpr const char* kTimedOut = "connect timed out (15s)";

// The system's text for an errno (POSIX) or Winsock (Windows) code, then " (os error {code})".
std::string os_error(int code);

void set_non_blocking(RawSocket fd);

// Milliseconds until deadline; 0 once it has passed.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// Name lookup, then a non-blocking TCP connect without delayed sends to the first
// address that answers, all within deadline (else kTimedOut). The socket is non-blocking.
Result<UniqueSocket> tcp_connect(const std::string& host, std::uint16_t port,
                                 std::chrono::steady_clock::time_point deadline);

// Two connected, non-blocking stream sockets: a socketpair, or on Windows a loopback pair.
Result<void> socket_pair(UniqueSocket& ours, UniqueSocket& theirs);

}  // namespace morvalen::ssh::detail
