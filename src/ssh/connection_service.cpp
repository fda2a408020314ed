// SshConnection at work: the poll set of its chain, the tunnel pump of each jump
// link, and the keepalive and inactivity limits of every session.
#include "ssh/connection.hpp"

#ifdef _WIN32
#include <winsock2.h>

#include "platform/windows/sockets.hpp"
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include <libssh/server.h>  // ssh_send_keepalive

#include "ssh/detail/tcp_connect.hpp"

namespace morvalen::ssh {
namespace {

using Clock = std::chrono::steady_clock;
using detail::remaining_ms;

constexpr std::size_t kPumpChunk = 64 * 1024;
constexpr std::size_t kPumpLimit = 1024 * 1024;  // bytes held per direction per tunnel

void send_keepalive(ssh_session s) {
    // libssh keeps one global request outstanding per session: the first call
    // collects the previous reply when it came, the second sends a fresh request.
    ssh_send_keepalive(s);
    ssh_send_keepalive(s);
}

// One liveness tick of a session; false when its limits end it. Before
// authentication no global request may be sent, but every wait there awaits a
// reply: a silent interval then counts as an unanswered keepalive all the same.
bool tick(detail::Liveness& live, ssh_session s, Clock::time_point now, bool may_send) {
    const auto& limits = liveness_limits();
    if (now - live.last_activity >= limits.inactivity) return false;
    if (now < live.next_keepalive) return true;
    if (now - live.last_heard < limits.keepalive_interval) {
        live.unanswered = 0;
    } else {
        if (live.unanswered > limits.max_unanswered) return false;
        ++live.unanswered;
        if (may_send) send_keepalive(s);
    }
    live.next_keepalive = now + limits.keepalive_interval;
    return true;
}

void heard(detail::Liveness& live, ssh_session s, const pollfd& p, Clock::time_point now) {
    if (s && live.counted != s) {
        ssh_set_counters(s, nullptr, live.received.get());
        live.counted = s;
        live.packets_seen = live.received->in_packets;
    }
    const bool got = live.received->in_packets != live.packets_seen;
    live.packets_seen = live.received->in_packets;
    if (got || (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        live.last_heard = now;
        live.unanswered = 0;
    }
}

short session_events(ssh_session s) {
    return static_cast<short>(POLLIN | ((ssh_get_poll_flags(s) & SSH_WRITE_PENDING) ? POLLOUT : 0));
}

// Moves bytes both ways between a tunnel channel and its socketpair end.
bool pump(detail::JumpLink& l, Clock::time_point now) {
    static thread_local std::vector<char> buf(kPumpChunk);
    ssh_session s = l.session.get();
    ssh_channel ch = l.tunnel.get();
    bool moved = false;

    // Into the tunnel first: libssh may take in packets while it sends, and the
    // reads below must see them.
    for (;;) {
        // Sending waits while libssh still holds unsent packets; whatever is left
        // here is then woken by POLLOUT (pending packets) or POLLIN (window adjust).
        if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) {
            ssh_blocking_flush(s, 0);
            if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) break;
        }
        if (l.to_tunnel.empty() && !l.local_eof) {
#ifdef _WIN32
            const int r = ::recv(l.local.get(), buf.data(), static_cast<int>(buf.size()), 0);
            const bool again = r < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
            const ssize_t r = ::read(l.local.get(), buf.data(), buf.size());
            const bool again = r < 0 && (errno == EAGAIN || errno == EINTR);
#endif
            if (r > 0) {
                l.to_tunnel.bytes.assign(buf.data(), buf.data() + r);
                l.to_tunnel.offset = 0;
            } else if (r == 0) {
                l.local_eof = true;
                ssh_channel_send_eof(ch);
            } else if (!again) {
                return false;
            }
        }
        if (l.to_tunnel.empty()) break;
        const int n = ssh_channel_write(ch, l.to_tunnel.data(), static_cast<std::uint32_t>(l.to_tunnel.size()));
        if (n < 0) {
            // The tunnel is gone: nothing more goes in, and its end goes out below.
            l.to_tunnel = {};
            l.local_eof = l.tunnel_eof = true;
            break;
        }
        if (n == 0) break;  // the channel window is closed until the server adjusts it
        l.to_tunnel.consume(static_cast<std::size_t>(n));
        moved = true;
    }

    // The tunnel's end, however it comes (end of file, close, the jump host's
    // session lost), reaches the next hop as the end of its socket once everything
    // before it was delivered: its session then ends by itself, after its output.
    while (!l.tunnel_eof && l.to_local.size() < kPumpLimit) {
        const int n = ssh_channel_read_nonblocking(ch, buf.data(), static_cast<std::uint32_t>(buf.size()), 0);
        if (n > 0) {
            if (l.to_local.offset == l.to_local.bytes.size()) l.to_local = {};
            l.to_local.bytes.insert(l.to_local.bytes.end(), buf.data(), buf.data() + n);
            moved = true;
            continue;
        }
        if (n < 0 || ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch) || !ssh_is_connected(s)) l.tunnel_eof = true;
        break;
    }
    while (!l.to_local.empty()) {
#ifdef _WIN32
        const int w = ::send(l.local.get(), l.to_local.data(), static_cast<int>(l.to_local.size()), 0);
        const bool again = w < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
        const ssize_t w = ::send(l.local.get(), l.to_local.data(), l.to_local.size(), MSG_NOSIGNAL);
        const bool again = w < 0 && (errno == EAGAIN || errno == EINTR);
#endif
        if (w > 0) {
            l.to_local.consume(static_cast<std::size_t>(w));
            continue;
        }
        if (again) break;
        return false;
    }
    if (l.tunnel_eof && l.to_local.empty() && !l.local_shut) {
#ifdef _WIN32
        ::shutdown(l.local.get(), SD_SEND);
#else
        ::shutdown(l.local.get(), SHUT_WR);
#endif
        l.local_shut = true;
    }

    if (moved) l.live.last_activity = now;
    return true;
}

}  // namespace

LivenessLimits& liveness_limits() {
    static LivenessLimits limits;
    return limits;
}

namespace detail {
void ByteQueue::consume(std::size_t n) {
    offset += n;
    if (offset >= bytes.size()) {
        bytes.clear();
        offset = 0;
    }
}
}  // namespace detail

void SshConnection::add_poll_fds(std::vector<pollfd>& fds) const {
    fds.push_back(
        {handle_ ? ssh_get_fd(handle_.get()) : kNoSocket, handle_ ? session_events(handle_.get()) : short(0), 0});
    for (const auto& l : links_) {
        short session_ev = session_events(l.session.get());
        // A full buffer toward the next hop takes nothing from the tunnel: unless
        // bytes wait for the server, its socket is left alone until there is room.
        if (l.to_local.size() >= kPumpLimit && l.to_tunnel.empty()) session_ev &= static_cast<short>(~POLLIN);
        fds.push_back({ssh_get_fd(l.session.get()), session_ev, 0});
        short ev = 0;
        if (!l.local_eof && l.to_tunnel.empty()) ev |= POLLIN;
        if (!l.to_local.empty()) ev |= POLLOUT;
        fds.push_back({l.local.get(), ev, 0});
    }
}

bool SshConnection::service(const pollfd* fds) {
    const auto now = Clock::now();
    heard(live_, handle_.get(), fds[0], now);
    for (std::size_t i = 0; i < links_.size(); ++i) {
        auto& l = links_[i];
        heard(l.live, l.session.get(), fds[1 + 2 * i], now);
        if (!tick(l.live, l.session.get(), now, true)) return false;
        if (!pump(l, now)) return false;
    }
    if (!handle_) return false;
    return tick(live_, handle_.get(), now, established_);
}

int SshConnection::next_timeout_ms() const {
    const auto inactivity = liveness_limits().inactivity;
    auto due = [&](const detail::Liveness& l) { return std::min(l.next_keepalive, l.last_activity + inactivity); };
    auto next = due(live_);
    for (const auto& l : links_) next = std::min(next, due(l.live));
    return remaining_ms(next) + 1;
}

void SshConnection::note_activity() { live_.last_activity = Clock::now(); }

void SshConnection::mark_established() {
    detail::Liveness fresh;
    // The session keeps counting into the old counter.
    fresh.received = live_.received;
    fresh.counted = live_.counted;
    fresh.packets_seen = live_.packets_seen;
    live_ = std::move(fresh);
    established_ = true;
}

bool SshConnection::wait(int timeout_ms) {
    std::vector<pollfd> fds;
    add_poll_fds(fds);
    int t = next_timeout_ms();
    if (timeout_ms >= 0 && (t < 0 || timeout_ms < t)) t = timeout_ms;
#ifdef _WIN32
    if (platform::windows::wait_sockets(fds, {}, t) < 0) return false;
#else
    if (::poll(fds.data(), fds.size(), t) < 0 && errno != EINTR) return false;
#endif
    return service(fds.data());
}

}  // namespace morvalen::ssh
