#include "sftp/open.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <libssh/libssh.h>

#include "sftp/channel_transport.hpp"
#include "sftp/manager.hpp"
#include "ssh/connection.hpp"

namespace morvalen::sftp {
namespace {

std::string ssh_error(ssh_session s) {
    const char* e = ssh_get_error(s);
    return e && *e ? e : "connection closed";
}

// SFTP is request and answer: without this, Nagle's algorithm holds each small
// request until the previous segment is acknowledged, some 40 ms a round trip.
// The socket of a hop through a jump host is a socketpair, which ignores it.
void set_no_delay(ssh_session s) {
#ifdef _WIN32
    const BOOL one = TRUE;
    if (const socket_t fd = ssh_get_fd(s); fd != INVALID_SOCKET)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
#else
    const int one = 1;
    if (const int fd = ssh_get_fd(s); fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#endif
}

}  // namespace

Result<OpenedSftp> open_sftp_session(App& app, const ssh::ConnectParams& params) {
    auto conn = ssh::connect_ssh(app, params);
    if (!conn) return conn.error();
    ssh_session s = conn->handle();
    set_no_delay(s);
    for (ssh_session jump : conn->jump_handles()) set_no_delay(jump);

    ssh::ChannelHandle channel(ssh_channel_new(s));
    if (!channel) return err("open channel failed: " + ssh_error(s));
    int rc;
    while ((rc = ssh_channel_open_session(channel.get())) == SSH_AGAIN)
        if (!conn->wait(-1)) break;
    if (rc != SSH_OK) return err("open channel failed: " + ssh_error(s));

    // The answer to the subsystem request is not awaited: a refusal shows up as a
    // version exchange that fails or times out.
    if (ssh_channel_request_subsystem(channel.get(), "sftp") == SSH_ERROR)
        return err("request sftp failed: " + ssh_error(s));

    auto transport = std::make_unique<ChannelTransport>(std::move(*conn), std::move(channel));
    auto sftp = SftpConnection::start(std::move(transport));
    if (!sftp) return err("sftp init failed: " + sftp.error().text);

    auto home = realpath(**sftp, ".");
    return OpenedSftp{std::move(*sftp), home ? std::move(*home) : std::string("/")};
}

Result<std::shared_ptr<SftpConnection>> get_sftp_session(App& app, const std::string& id) {
    auto conn = app.sftp ? app.sftp->find(id) : nullptr;
    if (!conn) return err("no such sftp session");
    return conn;
}

}  // namespace morvalen::sftp
