/*
 * Gives Winsock a poll-like wait that event objects can also end, and builds connected loopback
 * pairs. wait_sockets ties the sockets to an event of the calling thread, polls, sleeps only if
 * nothing is ready, polls again and unties them. The event and the two work lists are
 * thread-local, so threads waiting at the same time do not share them. Winsock must be started
 * before sockets are used; loopback_pair checks this through winsock_ready.
 */
#include "platform/windows/sockets.hpp"

#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/windows/text.hpp"

namespace morvalen::platform::windows {
namespace {

long network_events(short events) {
    // Asked for in every case, so a closing connection ends the wait even when events is 0.
    long mask = FD_CLOSE;
    if (events & POLLIN) mask |= FD_READ | FD_ACCEPT;
    if (events & POLLOUT) mask |= FD_WRITE | FD_CONNECT;
    return mask;
}

// WSAPoll without waiting, over the entries that name a socket.
int poll_now(std::span<pollfd> fds, std::vector<pollfd>& live, std::vector<std::size_t>& at) {
    live.clear();
    at.clear();
    for (std::size_t i = 0; i < fds.size(); ++i) {
        fds[i].revents = 0;
        if (fds[i].fd == kNoSocket) continue;
        live.push_back(fds[i]);
        at.push_back(i);
    }
    // WSAPoll rejects an empty list, while a wait on wakes alone is allowed.
    if (live.empty()) return 0;
    const int n = ::WSAPoll(live.data(), static_cast<ULONG>(live.size()), 0);
    if (n < 0) return -1;
    // Results go back by position: with sockets at 0 and 2 and none at 1, at holds 0 and 2, so
    // live[1] fills fds[2].
    for (std::size_t k = 0; k < live.size(); ++k) fds[at[k]].revents = live[k].revents;
    return n;
}

// The event object a thread's sockets signal while it waits on them.
struct ThreadEvent {
    WSAEVENT ev = ::WSACreateEvent();
    ~ThreadEvent() {
        if (ev != WSA_INVALID_EVENT) ::WSACloseEvent(ev);
    }
};

}  // namespace

bool winsock_ready() {
    // Initialised once even when threads race for it. A failure is remembered too and not tried
    // again.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string socket_error_text(int code) { return os_error_text(static_cast<std::uint32_t>(code)); }

int wait_sockets(std::span<pollfd> fds, std::span<void* const> wakes, int timeout_ms) {
    thread_local ThreadEvent te;
    thread_local std::vector<pollfd> live;
    thread_local std::vector<std::size_t> at;
    // The event is manual-reset, so a signal left from an earlier wait must be cleared before the
    // sockets are registered.
    if (te.ev == WSA_INVALID_EVENT) return -1;
    ::WSAResetEvent(te.ev);
    // Registered before the first look: whatever becomes ready after it sets the event.
    for (const auto& p : fds)
        if (p.fd != kNoSocket) ::WSAEventSelect(p.fd, te.ev, network_events(p.events));
    int n = poll_now(fds, live, at);
    // With a socket already ready or a timeout of 0, the wakes are not looked at.
    if (n == 0 && timeout_ms != 0) {
        std::vector<HANDLE> handles{te.ev};
        for (void* w : wakes)
            if (w) handles.push_back(w);
        const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                 timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        // Which handle ended the wait is not reported. After a wake or a timeout the new poll
        // usually finds nothing, so the caller sees 0 and has to check its own wake objects.
        n = r == WAIT_FAILED ? -1 : poll_now(fds, live, at);
    }
    // Done after failures as well, so that later traffic does not signal this thread's event.
    for (const auto& p : fds)
        if (p.fd != kNoSocket) ::WSAEventSelect(p.fd, nullptr, 0);
    return n;
}

Result<void> loopback_pair(UniqueSocket& a, UniqueSocket& b) {
    if (!winsock_ready()) return err(socket_error_text(WSANOTINITIALISED));
    // The error is read before the sockets' destructors run, as closing them could change it.
    auto fail = [] { return err(socket_error_text(::WSAGetLastError())); };
    UniqueSocket listener(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!listener) return fail();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname then puts it into addr for the
    // connect below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail();
    UniqueSocket ours(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!ours) return fail();
    // The backlog lets this blocking connect finish before accept is called, so one thread can do
    // both ends.
    if (::connect(ours.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
    sockaddr_in mine{};
    int mine_len = sizeof mine;
    if (::getsockname(ours.get(), reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) return fail();
    // Only our own connection is taken: another program may reach the port first.
    for (int tries = 0; tries < 16; ++tries) {
        sockaddr_in peer{};
        int peer_len = sizeof peer;
        UniqueSocket theirs(::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len));
        if (!theirs) return fail();
        // A stranger's connection is dropped with theirs, and the next one is tried.
        if (peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr) continue;
        u_long on = 1;
        const BOOL nodelay = TRUE;
        for (RawSocket s : {ours.get(), theirs.get()}) {
            if (::ioctlsocket(s, FIONBIO, &on) != 0) return fail();
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
        }
        // The caller's sockets are assigned only here, so a failure leaves them as they were.
        a = std::move(ours);
        b = std::move(theirs);
        return {};
    }
    return err(socket_error_text(WSAECONNREFUSED));
}

}  // namespace morvalen::platform::windows
