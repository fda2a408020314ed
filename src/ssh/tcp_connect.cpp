/*
 * Turns a host name into a connected, non-blocking TCP socket, with one deadline shared by the
 * name lookup and the connection attempts. The lookup's address list is tried in order: an address
 * that fails hands over to the next, while running out of time ends the whole call. Windows and
 * POSIX have separate connect bodies with the same course, differing in how they wait and read
 * errors. The small helpers put descriptors in non-blocking mode, word system errors and make a
 * connected local socket pair.
 */
#include "ssh/detail/tcp_connect.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/sockets.hpp"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/threads.hpp"

namespace morvalen::ssh::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Name lookup on a thread of its own, so that the deadline can abandon it.
Result<std::shared_ptr<addrinfo>> lookup(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    // Shared by the waiting caller and the lookup thread; the last of them to let go destroys it.
    // After a timeout that is the thread, so the destructor frees an address list nobody came to
    // collect.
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
        // Runs without the mutex: held across this blocking call, it would keep the caller from
        // waking at the deadline, since wait_until must take the lock again before it returns.
        const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
        std::lock_guard lock(st->mu);
        st->rc = rc;
        st->res = res;
        st->done = true;
        st->cv.notify_all();
    });
    std::unique_lock lock(st->mu);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!st->cv.wait_until(lock, deadline, [&] { return st->done; })) return err(kTimedOut);
    if (st->rc != 0)
#ifdef _WIN32
        return err("connect failed: Failed to resolve hostname " + host + " (" + gai_strerrorA(st->rc) + ")");
#else
        // rc is one of getaddrinfo's own codes, not an errno, so os_error would give the wrong
        // text.
        return err("connect failed: Failed to resolve hostname " + host + " (" + gai_strerror(st->rc) + ")");
#endif
    // The list changes owner here; the null left behind keeps ~State from freeing it a second
    // time.
    addrinfo* res = std::exchange(st->res, nullptr);
    return std::shared_ptr<addrinfo>(res, freeaddrinfo);
}

}  // namespace

#ifdef _WIN32
std::string os_error(int code) { return platform::windows::socket_error_text(code); }
#else
// For example, ECONNREFUSED on Linux reads "Connection refused (os error 111)".
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }
#endif

void set_non_blocking(RawSocket fd) {
    if (fd == kNoSocket) return;
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(fd, FIONBIO, &on);
#else
    const int flags = ::fcntl(fd, F_GETFL);
    // Adds the flag to those already set, as F_SETFL replaces the whole set.
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#endif
}

// Rounds down to whole milliseconds, so 1.9 ms left gives 1. A deadline already past gives 0,
// which makes poll or select check once without waiting; a negative value would make poll wait
// without limit.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#ifdef _WIN32
// TCP connect to the first address that answers, within the deadline.
Result<UniqueSocket> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    // Has to come before the lookup, because getaddrinfo needs Winsock started.
    if (!platform::windows::winsock_ready()) return err("connect failed: " + os_error(WSANOTINITIALISED));
    auto addrs = lookup(host, port, deadline);
    if (!addrs) return addrs.error();
    // Reported if the list offers nothing to try; otherwise the error of the last failed address
    // replaces it.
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
        // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        const int r = ::select(0, nullptr, &wr, &ex, &tv);
        if (r == 0) return err(kTimedOut);
        int so_error = 0;
        int len = sizeof so_error;
        if (r < 0) so_error = ::WSAGetLastError();
        else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
            so_error = ::WSAGetLastError();
        // Success takes both a clean SO_ERROR and the write set. A socket found only in the except
        // set without an error code counts as refused.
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
        // Both flags are set as the socket is created, so connect cannot block and no child
        // process started by another thread can inherit the descriptor in between.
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
        // EINPROGRESS means the handshake goes on in the background; other errors are final for
        // this address.
        if (errno != EINPROGRESS) {
            last_error = errno;
            continue;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        int r;
        do {
            // The time left is computed anew after each interrupted wait, so signals cannot
            // stretch the deadline.
            r = ::poll(&p, 1, remaining_ms(deadline));
        } while (r < 0 && errno == EINTR);
        if (r == 0) return err(kTimedOut);
        // Writable only says that the attempt is over; SO_ERROR tells whether it succeeded.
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

Result<void> socket_pair(UniqueSocket& ours, UniqueSocket& theirs) {
#ifdef _WIN32
    return platform::windows::loopback_pair(ours, theirs);
#else
    int sp[2];
    // The arguments are touched only once the pair exists, so a failure leaves them as they were.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sp) != 0) return err(os_error(errno));
    ours.reset(sp[0]);
    theirs.reset(sp[1]);
    return {};
#endif
}

}  // namespace morvalen::ssh::detail
