// SshConnection's making and ownership: its sessions' settings, the handshake and
// host-key check, connect_ssh and the jump chain it builds hop by hop, and the
// release of the chain. Running it (poll set, tunnel pump, liveness) is in
// connection_service.cpp; the sockets are in tcp_connect.cpp.
#include "ssh/connection.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

#include "ssh/auth.hpp"
#include "ssh/detail/tcp_connect.hpp"
#include "ssh/host_key.hpp"
#include "ssh/resolve.hpp"

namespace morvalen::ssh {
namespace {

using Clock = std::chrono::steady_clock;
using detail::kTimedOut;
using detail::remaining_ms;
using detail::set_non_blocking;
using detail::tcp_connect;

constexpr auto kConnectDeadline = std::chrono::seconds(15);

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

std::string ssh_error(ssh_session s) {
    const char* e = s ? ssh_get_error(s) : nullptr;
    return e && *e ? e : "connection closed";
}

std::string host_port(const ConnectParams& p) { return p.host + ":" + std::to_string(p.port); }

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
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

    UniqueSocket ours, theirs;
    if (auto r = detail::socket_pair(ours, theirs); !r) return err(tunnel_failed + r.error().text);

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

}  // namespace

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

Result<SshConnection> connect_ssh(App& app, const ConnectParams& params) {
    std::vector<std::string> chain;
    if (params.server_id) chain.push_back(*params.server_id);
    return connect_level(app, params, chain);
}

}  // namespace morvalen::ssh
