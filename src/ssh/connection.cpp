#include "ssh/connection.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/sockets.hpp"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <libssh/server.h>  // ssh_send_keepalive

#include "base/threads.hpp"
#include "ssh/auth.hpp"
#include "ssh/host_key.hpp"
#include "ssh/resolve.hpp"

namespace morvalen::ssh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "connect timed out (15s)";
constexpr auto kConnectDeadline = std::chrono::seconds(15);
constexpr std::size_t kPumpChunk = 64 * 1024;
constexpr std::size_t kPumpLimit = 1024 * 1024;  // bytes held per direction per tunnel

// Algorithm preferences. libssh drops the names it does not implement and adds the
// ext-info and strict key-exchange markers itself.
constexpr const char* kKex =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,"
    "diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";

#ifdef _WIN32
std::string os_error(int code) { return platform::windows::socket_error_text(code); }
#else
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }
#endif

std::string ssh_error(ssh_session s) {
    const char* e = s ? ssh_get_error(s) : nullptr;
    return e && *e ? e : "connection closed";
}

std::string host_port(const ConnectParams& p) { return p.host + ":" + std::to_string(p.port); }

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

void set_non_blocking(RawSocket fd) {
    if (fd == kNoSocket) return;
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(fd, FIONBIO, &on);
#else
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#endif
}

// The session's socket while libssh still uses it, else -1. libssh closes a
// descriptor it was given only after an error on it, and then forgets it; its
// number may belong to someone else by now.
RawSocket owned_fd(ssh_session s, const UniqueSocket& fd) {
    return s && fd && ssh_get_fd(s) == fd.get() ? fd.get() : kNoSocket;
}

// Frees the session, then closes its socket unless libssh already has. Before
// the handshake started libssh has not taken the descriptor yet.
void free_session(SessionHandle& session, UniqueSocket& fd, bool started) {
    if (fd && started && owned_fd(session.get(), fd) == kNoSocket) (void)fd.release();
    session.reset();
    fd.reset();
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A session configured from params alone: no OpenSSH configuration, no
// known_hosts of the user's (they would reorder the host-key types).
Result<SessionHandle> make_session(const ConnectParams& params) {
    init_library();
    SessionHandle s(ssh_new());
    if (!s) return err("cannot create an SSH session");
    bool no = false;
    std::uint64_t rekey_bytes = 1ull << 30;
    // In seconds: libssh turns it into milliseconds and compares those as an int,
    // so a value given in milliseconds goes negative and rekeys after every packet.
    std::uint32_t rekey_seconds = 3600;
    const bool ok = ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_USER, params.user.c_str()) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_KEY_EXCHANGE, kKex) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_HOSTKEYS, kHostKeys) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_HMAC_S_C, kMacs) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_COMPRESSION_C_S, kCompression) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_COMPRESSION_S_C, kCompression) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
                    ssh_options_set(s.get(), SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK;
    if (!ok) return err(ssh_error(s.get()));
    ssh_set_blocking(s.get(), 0);
    return s;
}

// Name lookup on a thread of its own, so that the deadline can abandon it.
Result<std::shared_ptr<addrinfo>> lookup(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        int rc = 0;
        addrinfo* res = nullptr;
        ~State() {
            if (res) freeaddrinfo(res);
        }
    };
    auto st = std::make_shared<State>();
    // The resolver waits on servers of its own: the lookup is given up at the deadline
    // and its thread ends with the resolver's own time limit.
    start_owned_thread("ssh-lookup", [st, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
        std::lock_guard lock(st->mu);
        st->rc = rc;
        st->res = res;
        st->done = true;
        st->cv.notify_all();
    });
    std::unique_lock lock(st->mu);
    if (!st->cv.wait_until(lock, deadline, [&] { return st->done; })) return err(kTimedOut);
    if (st->rc != 0)
#ifdef _WIN32
        return err("connect failed: Failed to resolve hostname " + host + " (" + gai_strerrorA(st->rc) + ")");
#else
        return err("connect failed: Failed to resolve hostname " + host + " (" + gai_strerror(st->rc) + ")");
#endif
    addrinfo* res = std::exchange(st->res, nullptr);
    return std::shared_ptr<addrinfo>(res, freeaddrinfo);
}

#ifdef _WIN32
// TCP connect to the first address that answers, within the deadline.
Result<UniqueSocket> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    if (!platform::windows::winsock_ready()) return err("connect failed: " + os_error(WSANOTINITIALISED));
    auto addrs = lookup(host, port, deadline);
    if (!addrs) return addrs.error();
    int last_error = WSAEHOSTUNREACH;
    for (addrinfo* a = addrs->get(); a; a = a->ai_next) {
        UniqueSocket fd(
            ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
        if (!fd) {
            last_error = ::WSAGetLastError();
            continue;
        }
        u_long on = 1;
        ::ioctlsocket(fd.get(), FIONBIO, &on);
        const BOOL one = TRUE;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        if (::connect(fd.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return fd;
        if (const int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK) {
            last_error = e;
            continue;
        }
        // select, not WSAPoll: it reports a refused connection in the except set.
        fd_set wr, ex;
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(fd.get(), &wr);
        FD_SET(fd.get(), &ex);
        const int ms = remaining_ms(deadline);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        const int r = ::select(0, nullptr, &wr, &ex, &tv);
        if (r == 0) return err(kTimedOut);
        int so_error = 0;
        int len = sizeof so_error;
        if (r < 0) so_error = ::WSAGetLastError();
        else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
            so_error = ::WSAGetLastError();
        if (so_error == 0 && FD_ISSET(fd.get(), &wr)) return fd;
        last_error = so_error ? so_error : WSAECONNREFUSED;
    }
    return err("connect failed: " + os_error(last_error));
}

#else
// TCP connect to the first address that answers, within the deadline.
Result<UniqueSocket> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    auto addrs = lookup(host, port, deadline);
    if (!addrs) return addrs.error();
    int last_error = EHOSTUNREACH;
    for (addrinfo* a = addrs->get(); a; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            last_error = errno;
            continue;
        }
        // libssh hands a packet to the socket in more than one write; with Nagle's
        // algorithm against the peer's delayed acknowledgements every keystroke
        // echo and window adjustment would wait some 40 ms.
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            last_error = errno;
            continue;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, remaining_ms(deadline));
        } while (r < 0 && errno == EINTR);
        if (r == 0) return err(kTimedOut);
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (r < 0) so_error = errno;
        else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
        if (so_error == 0) return fd;
        last_error = so_error;
    }
    return err("connect failed: " + os_error(last_error));
}

#endif

// The key exchange on a session whose descriptor is set; SSH_OK, or the rc.
int run_handshake(SshConnection& conn, std::optional<Clock::time_point> deadline, bool& timed_out) {
    int rc;
    while ((rc = conn.handshake_step()) == SSH_AGAIN) {
        if (deadline && Clock::now() >= *deadline) {
            timed_out = true;
            return SSH_ERROR;
        }
        if (!conn.wait(deadline ? std::max(1, remaining_ms(*deadline)) : -1)) return SSH_ERROR;
    }
    return rc;
}

// The host-key check; an empty text on acceptance.
std::optional<std::string> check_host_key(ssh_session s, const SshClientHandler& handler,
                                          std::string_view failure_prefix) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK) return std::string(failure_prefix) + ssh_error(s);
    KeyHandle key(raw);
    auto verdict = verify_server_host_key(handler, key.get());
    if (!verdict) return std::string(failure_prefix) + verdict.error().text;
    if (!*verdict) return "HOST_KEY_CHANGED:" + handler.host + ":" + std::to_string(handler.port);
    return std::nullopt;
}

Result<SshConnection> connect_direct(const ConnectParams& params, const SshClientHandler& handler) {
    const auto deadline = Clock::now() + kConnectDeadline;
    auto session = make_session(params);
    if (!session) return err("connect failed: " + session.error().text);
    auto fd = tcp_connect(params.host, params.port, deadline);
    if (!fd) return fd.error();
    SshConnection conn(std::move(*session));
    if (!conn.attach_socket(std::move(*fd))) return err("connect failed: " + ssh_error(conn.handle()));
    bool timed_out = false;
    const int rc = run_handshake(conn, deadline, timed_out);
    if (timed_out) return err(kTimedOut);
    if (rc != SSH_OK) return err("connect failed: " + ssh_error(conn.handle()));
    if (auto refused = check_host_key(conn.handle(), handler, "connect failed: ")) return err(*refused);
    if (Clock::now() >= deadline) return err(kTimedOut);
    return conn;
}

Result<SshConnection> connect_level(App& app, const ConnectParams& params, std::vector<std::string>& chain);

Result<SshConnection> connect_via_jump(App& app, const ConnectParams& params, const SshClientHandler& handler,
                                       std::vector<std::string>& chain) {
    const std::string& jump_id = *params.jump_server_id;
    // A saved jump that leads back into the chain would otherwise recurse forever.
    if (std::find(chain.begin(), chain.end(), jump_id) != chain.end())
        return err("jump host: jump chain loops back to server " + jump_id);
    auto jump_params = resolve_saved_server(app, jump_id);
    if (!jump_params) return err("jump host: " + jump_params.error().text);
    chain.push_back(jump_id);
    auto jump = connect_level(app, *jump_params, chain);
    if (!jump) return jump.error();

    const std::string tunnel_failed = "jump tunnel to " + host_port(params) + " failed: ";
    ChannelHandle tunnel(ssh_channel_new(jump->handle()));
    if (!tunnel) return err(tunnel_failed + ssh_error(jump->handle()));
    int rc;
    while ((rc = ssh_channel_open_forward(tunnel.get(), params.host.c_str(), params.port, "127.0.0.1", 0)) ==
           SSH_AGAIN) {
        if (!jump->wait(-1)) {
            rc = SSH_ERROR;
            break;
        }
    }
    if (rc != SSH_OK) return err(tunnel_failed + ssh_error(jump->handle()));

#ifdef _WIN32
    UniqueSocket ours, theirs;
    if (auto r = platform::windows::loopback_pair(ours, theirs); !r) return err(tunnel_failed + r.error().text);
#else
    int sp[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sp) != 0)
        return err(tunnel_failed + os_error(errno));
    UniqueFd ours(sp[0]);
    UniqueFd theirs(sp[1]);
#endif

    auto session = make_session(params);
    if (!session) return err("connect via jump failed: " + session.error().text);
    SshConnection conn(std::move(*session));
    conn.take_links(jump->into_links(std::move(tunnel), std::move(ours)));
    if (!conn.attach_socket(std::move(theirs))) return err("connect via jump failed: " + ssh_error(conn.handle()));
    bool timed_out = false;
    if (run_handshake(conn, std::nullopt, timed_out) != SSH_OK)
        return err("connect via jump failed: " + ssh_error(conn.handle()));
    if (auto refused = check_host_key(conn.handle(), handler, "connect via jump failed: ")) return err(*refused);
    return conn;
}

Result<SshConnection> connect_level(App& app, const ConnectParams& params, std::vector<std::string>& chain) {
    SshClientHandler handler{params.host, params.port};
    auto conn = params.jump_server_id ? connect_via_jump(app, params, handler, chain) : connect_direct(params, handler);
    if (!conn) return conn.error();
    if (auto r = ssh_authenticate(*conn, params); !r) return r.error();
    conn->mark_established();
    return conn;
}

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

SshConnection::SshConnection(SessionHandle handle) : handle_(std::move(handle)) {}
SshConnection::SshConnection(SshConnection&&) noexcept = default;
SshConnection& SshConnection::operator=(SshConnection&& o) noexcept {
    if (this != &o) {
        release();
        socket_ = std::move(o.socket_);
        started_ = o.started_;
        handle_ = std::move(o.handle_);
        live_ = o.live_;
        established_ = o.established_;
        links_ = std::move(o.links_);
    }
    return *this;
}
SshConnection::~SshConnection() { release(); }

void SshConnection::release() {
    // The target first, then the jump hosts from the one reached directly on; each
    // socket once its session is freed, each socketpair end once both sides are.
    free_session(handle_, socket_, started_);
    for (auto& l : links_) {
        l.tunnel.reset();
        free_session(l.session, l.socket, true);
        l.local.reset();
    }
    links_.clear();
}

bool SshConnection::attach_socket(UniqueSocket fd) {
    socket_ = std::move(fd);
    socket_t raw = socket_.get();
    if (ssh_options_set(handle_.get(), SSH_OPTIONS_FD, &raw) != SSH_OK) return false;
    keep_non_blocking();
    return true;
}

int SshConnection::handshake_step() {
    started_ = true;
    const int rc = ssh_connect(handle_.get());
    keep_non_blocking();
    return rc;
}

void SshConnection::keep_non_blocking() const {
    set_non_blocking(owned_fd(handle_.get(), socket_));
    for (const auto& l : links_) set_non_blocking(owned_fd(l.session.get(), l.socket));
}

std::vector<detail::JumpLink> SshConnection::into_links(ChannelHandle tunnel, UniqueSocket local) {
    auto links = std::move(links_);
    detail::JumpLink link;
    link.socket = std::move(socket_);
    link.session = std::move(handle_);
    link.tunnel = std::move(tunnel);
    link.local = std::move(local);
    // The session counts its packets into this liveness: it moves along.
    link.live = std::move(live_);
    links.push_back(std::move(link));
    return links;
}

std::vector<ssh_session> SshConnection::jump_handles() const {
    std::vector<ssh_session> out;
    for (const auto& l : links_) out.push_back(l.session.get());
    return out;
}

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

Result<SshConnection> connect_ssh(App& app, const ConnectParams& params) {
    std::vector<std::string> chain;
    if (params.server_id) chain.push_back(*params.server_id);
    return connect_level(app, params, chain);
}

}  // namespace morvalen::ssh
