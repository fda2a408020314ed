// SshConnection and connect_ssh: one authenticated SSH connection, made straight to
// its host or through a chain of jump hosts.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/app.hpp"
#include "base/result.hpp"
#include "base/unique_socket.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/handles.hpp"

namespace morvalen::ssh {

// libssh has neither keepalives nor an inactivity limit: SshConnection::service
// enforces both for every session of a chain, from its handshake on, so that no
// wait for a silent server lasts for ever. Process-wide; tests shorten them.
struct LivenessLimits {
    std::chrono::milliseconds keepalive_interval{30'000};
    int max_unanswered = 3;  // the connection ends when more go unanswered in a row
    std::chrono::milliseconds inactivity{21'600'000};
};
LivenessLimits& liveness_limits();

namespace detail {

// Keepalive and inactivity bookkeeping of one session.
struct Liveness {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_heard = Clock::now();     // anything received from the server
    Clock::time_point last_activity = Clock::now();  // channel traffic either way
    Clock::time_point next_keepalive = Clock::now() + liveness_limits().keepalive_interval;
    int unanswered = 0;
    // libssh counts the packets it takes off the socket here (inside any of its calls,
    // so a poll alone can miss a reply). Shared, so it outlives every copy, and it must
    // outlive the session it is registered with.
    std::shared_ptr<ssh_counter_struct> received = std::make_shared<ssh_counter_struct>();
    ssh_session counted = nullptr;
    std::uint64_t packets_seen = 0;
};

// A byte buffer with a read offset, so partial writes cost no copying.
struct ByteQueue {
    std::vector<char> bytes;
    std::size_t offset = 0;
    std::size_t size() const { return bytes.size() - offset; }
    const char* data() const { return bytes.data() + offset; }
    bool empty() const { return size() == 0; }
    void consume(std::size_t n);
};

// One jump host's session and the direct-tcpip tunnel through it to the next hop.
// The next hop's session runs over `local`'s peer, one end of a socketpair.
struct JumpLink {
    UniqueSocket socket;  // the session's own, closed after the session is freed
    SessionHandle session;
    ChannelHandle tunnel;
    UniqueSocket local;
    ByteQueue to_local;   // read from the tunnel, not yet written to the socketpair
    ByteQueue to_tunnel;  // read from the socketpair, not yet taken by the channel
    bool tunnel_eof = false;
    bool local_eof = false;
    bool local_shut = false;
    Liveness live;
};

}  // namespace detail

// The authenticated session with the target and the jump-host sessions it runs
// through. Owned by one thread at a time: the connecting task, then the loop that
// uses it. Releasing it ends the target's session, then the jump hosts' in order.
// It owns every socket of the chain as well: libssh never closes a descriptor it
// was given, so each is closed here once its session has been freed.
class SshConnection {
public:
    explicit SshConnection(SessionHandle handle);
    SshConnection(SshConnection&&) noexcept;
    SshConnection& operator=(SshConnection&&) noexcept;
    ~SshConnection();

    ssh_session handle() const { return handle_.get(); }
    // Direct session first, the jump host nearest the target last.
    std::vector<ssh_session> jump_handles() const;

    // Appends the descriptors to watch: the handle's socket first, then each tunnel's.
    void add_poll_fds(std::vector<pollfd>& fds) const;
    // Call after polling the descriptors add_poll_fds appended (fds points at the
    // first of them): moves tunnel bytes and applies keepalive and inactivity limits.
    // False once any session of the chain has ended.
    bool service(const pollfd* fds);
    // Milliseconds until service must run again at the latest.
    int next_timeout_ms() const;
    // Channel traffic on the handle: holds off the inactivity limit.
    void note_activity();
    // Polls the chain for up to timeout_ms and services it; for the connect steps.
    bool wait(int timeout_ms);

    // Hands the socket to the session (SSH_OPTIONS_FD) and keeps it, non-blocking.
    // On failure the socket is still owned here and released with the rest.
    bool attach_socket(UniqueSocket fd);
    // One step of the key exchange (ssh_connect). libssh switches its socket to
    // blocking mode while it connects: every step sets it back.
    int handshake_step();
    void keep_non_blocking() const;

    // Used by connect_ssh to extend a chain by one hop: the links so far, followed
    // by this connection's own session (with its socket) and the tunnel through it.
    std::vector<detail::JumpLink> into_links(ChannelHandle tunnel, UniqueSocket local);
    void take_links(std::vector<detail::JumpLink> links) { links_ = std::move(links); }
    // Authentication succeeded: keepalives are sent from now on, counted afresh.
    void mark_established();

private:
    void release();

    UniqueSocket socket_;   // closed after handle_ is freed
    bool started_ = false;  // the handshake began: libssh uses socket_
    SessionHandle handle_;
    detail::Liveness live_;
    bool established_ = false;
    std::vector<detail::JumpLink> links_;
};

// Opens, verifies and authenticates a connection as params say. Every failure
// releases whatever was opened and gives the text the user sees.
Result<SshConnection> connect_ssh(App& app, const ConnectParams& params);

}  // namespace morvalen::ssh
