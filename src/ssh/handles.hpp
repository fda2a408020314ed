// Owners of libssh handles and file descriptors.
#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

#include <libssh/libssh.h>

namespace morvalen::ssh {

struct SessionFree {
    void operator()(ssh_session s) const noexcept {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
using SessionHandle = std::unique_ptr<ssh_session_struct, SessionFree>;

struct ChannelFree {
    void operator()(ssh_channel c) const noexcept { ssh_channel_free(c); }
};
using ChannelHandle = std::unique_ptr<ssh_channel_struct, ChannelFree>;

struct KeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyFree>;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const noexcept { return fd_; }
    // Gives up ownership (libssh closes a descriptor handed to it).
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace morvalen::ssh
