// UniqueSocket: a socket with one owner. A descriptor on POSIX (UniqueFd); a SOCKET
// on Windows, closed with closesocket.
#pragma once

#ifdef _WIN32
#include <winsock2.h>

#include <utility>

namespace morvalen {

using RawSocket = SOCKET;
// SOCKET is unsigned, so emptiness is tested by comparing with this value, not with `>= 0` as for
// a descriptor.
inline constexpr RawSocket kNoSocket = INVALID_SOCKET;

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(RawSocket s) noexcept : s_(s) {}
    // The source is left empty, so only one of the two closes the socket.
    UniqueSocket(UniqueSocket&& o) noexcept : s_(std::exchange(o.s_, kNoSocket)) {}
    UniqueSocket& operator=(UniqueSocket&& o) noexcept {
        if (this != &o) reset(std::exchange(o.s_, kNoSocket));
        return *this;
    }
    ~UniqueSocket() { reset(); }

    RawSocket get() const noexcept { return s_; }
    explicit operator bool() const noexcept { return s_ != kNoSocket; }
    // The caller must close the returned socket; the destructor no longer does.
    RawSocket release() noexcept { return std::exchange(s_, kNoSocket); }
    // Closes the held socket before taking the new one, so s must not be the socket already held.
    void reset(RawSocket s = kNoSocket) noexcept {
        if (s_ != kNoSocket) ::closesocket(s_);
        s_ = s;
    }

private:
    RawSocket s_ = kNoSocket;
};

}  // namespace morvalen
#else
#include "base/unique_fd.hpp"

namespace morvalen {

using RawSocket = int;
// Must match the value UniqueFd uses for "no descriptor".
inline constexpr RawSocket kNoSocket = -1;
using UniqueSocket = UniqueFd;

}  // namespace morvalen
#endif
