// Owners of libssh handles and file descriptors.
#pragma once

#include <unistd.h>
#include "base/unique_fd.hpp"

#include <memory>
#include <utility>

#include <libssh/libssh.h>

namespace morvalen::ssh {

// Disconnects first, since the session must still exist for that. unique_ptr skips the deleter on
// null.
struct SessionFree {
    void operator()(ssh_session s) const noexcept {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
using SessionHandle = std::unique_ptr<ssh_session_struct, SessionFree>;

// ssh_free also frees the session's channels, so a ChannelHandle must go before its SessionHandle:
// declare it after the session.
struct ChannelFree {
    void operator()(ssh_channel c) const noexcept { ssh_channel_free(c); }
};
using ChannelHandle = std::unique_ptr<ssh_channel_struct, ChannelFree>;

struct KeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyFree>;

using morvalen::UniqueFd;

}  // namespace morvalen::ssh
