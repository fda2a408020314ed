/*
 * Runs an SFTP client over an SSH channel on a thread of its own. start() and send() put items in
 * inbox_ under mu_; run() moves them into core_, lets pump() carry bytes between core_ and the
 * channel, expires overdue requests and then waits for the socket, a wake or the next deadline.
 * Once the loop runs, only its thread touches core_, the connection and the channel, until the
 * destructor has joined it. When the connection or channel ends, what still waits fails with
 * kDropped.
 */
#include "sftp/channel_transport.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/sockets.hpp"
#else
#include <poll.h>
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/threads.hpp"

namespace morvalen::sftp {
namespace {

constexpr const char* kDropped = "sender dropped";
// Both the size of the read buffer and the most that one channel write is given.
constexpr std::size_t kReadChunk = 256 * 1024;

// True while libssh holds data that the socket has not yet accepted.
bool write_pending(ssh_session s) { return (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0; }

}  // namespace

ChannelTransport::ChannelTransport(ssh::SshConnection conn, ssh::ChannelHandle channel,
                                   std::chrono::milliseconds timeout)
    : conn_(std::move(conn)),
      channel_(std::move(channel)),
#ifndef _WIN32
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
#endif
      core_(timeout) {
    // Started in the body, when the members that run() uses have been initialised.
    thread_ = std::thread([this] {
        name_this_thread("sftp-channel");
        run();
    });
}

ChannelTransport::~ChannelTransport() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake();
    // From here on no other thread runs the loop, so core_ and inbox_ are used below without the
    // lock.
    thread_.join();
    // Requests still waiting fail; the channel goes before the connection.
    core_.shut(kDropped);
    for (auto& item : inbox_) fail(item);
    channel_.reset();
    conn_ = ssh::SshConnection(nullptr);
}

#ifdef _WIN32
ChannelTransport::WakeEvent::WakeEvent() : h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
ChannelTransport::WakeEvent::~WakeEvent() {
    if (h) CloseHandle(h);
}
void ChannelTransport::wake() { SetEvent(wake_.get()); }
void ChannelTransport::drain_wake() { ResetEvent(wake_.get()); }
#else
void ChannelTransport::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}
void ChannelTransport::drain_wake() {
    std::uint64_t drained;
    // One read sets the eventfd's count back to zero, however many writes it has had; being
    // non-blocking, it returns at once when there were none.
    [[maybe_unused]] auto r = ::read(wake_.get(), &drained, sizeof drained);
}
#endif

void ChannelTransport::start(ClientCore::VersionCallback done) { enqueue(std::move(done)); }

void ChannelTransport::send(Bytes packet, ClientCore::Callback done) {
    enqueue(Submit{std::move(packet), std::move(done)});
}

void ChannelTransport::enqueue(Item item) {
    {
        std::unique_lock lock(mu_);
        // Tested under the same lock in which run() sets dead_ and takes the last items, so an
        // item is either collected there or failed here, on the caller's thread.
        if (!dead_) {
            const bool was_empty = inbox_.empty();
            inbox_.push_back(std::move(item));
            lock.unlock();
            if (was_empty) wake();
            return;
        }
    }
    // The loop has ended: fail outside the lock.
    fail(item);
}

void ChannelTransport::fail(Item& item) {
    // A request may have been sent without a callback, hence the test of s.done.
    if (auto* v = std::get_if<ClientCore::VersionCallback>(&item)) (*v)(err(kDropped));
    else if (auto& s = std::get<Submit>(item); s.done) s.done(err(kDropped));
}

// Returns false when the channel has failed or ended, which makes run() shut everything down.
bool ChannelTransport::pump() {
    ssh_session s = conn_.handle();
    ssh_channel ch = channel_.get();
    static thread_local std::vector<std::uint8_t> buf(kReadChunk);
    bool moved = false;

    // Output: as much as the channel window and libssh's socket buffer take.
    if (write_pending(s)) ssh_blocking_flush(s, 0);
    // Stopping while a write is pending keeps the backlog in core_ instead of piling it up inside
    // libssh.
    while (core_.has_output() && !write_pending(s)) {
        const auto out = core_.output();
        const std::uint32_t window = ssh_channel_window_size(ch);
        if (window == 0) break;
        // With 1,000,000 bytes waiting and a window of 100,000, this writes 100,000; with a window
        // of 2 MiB it writes 262,144.
        const auto len = static_cast<std::uint32_t>(std::min<std::size_t>({out.size(), window, kReadChunk}));
        const int n = ssh_channel_write(ch, out.data(), len);
        if (n < 0) return false;
        if (n == 0) break;
        // Only what the channel accepted is consumed, so after a short write the rest is offered
        // next.
        core_.consume(static_cast<std::size_t>(n));
        moved = true;
    }

    // Input: everything the channel holds; standard error is read and dropped.
    // Any read may pull further packets off the socket into either buffer, so the
    // passes repeat until one finds nothing; standard output is read last, so no
    // reply is left buffered while the loop waits on the socket.
    for (bool got = true; got;) {
        got = false;
        for (int is_stderr = 1; is_stderr >= 0; --is_stderr) {
            for (;;) {
                const int n = ssh_channel_read_nonblocking(ch, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                                           is_stderr);
                if (n == SSH_ERROR) return false;
                // Nothing to read now, or end of file; the end is judged after the loops, so
                // replies that arrived before it still reach core_.
                if (n <= 0) break;
                got = moved = true;
                if (!is_stderr) core_.receive(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
            }
        }
    }
    if (moved) conn_.note_activity();
    if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) return false;
    return true;
}

void ChannelTransport::run() {
    std::vector<pollfd> fds;
    std::deque<Item> items;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            // Leaves without setting dead_; the destructor fails what remains after the join.
            if (stopping_) return;
            // items is empty at this point, so the inbox starts afresh and callers are held up
            // only for the swap.
            items.swap(inbox_);
        }
        drain_wake();
        const auto now = ClientCore::Clock::now();
        for (auto& item : items) {
            if (auto* v = std::get_if<ClientCore::VersionCallback>(&item)) core_.start(now, std::move(*v));
            else core_.submit(std::move(std::get<Submit>(item).packet), std::move(std::get<Submit>(item).done), now);
        }
        items.clear();

        bool alive = pump();
        // After pump(), so that a reply which has already arrived is received before its deadline
        // is checked.
        core_.expire(ClientCore::Clock::now());
        if (alive) {
            fds.clear();
            conn_.add_poll_fds(fds);
#ifndef _WIN32
            // Added last, so the connection's own entries stay at the front of the array that
            // service() is given.
            fds.push_back({wake_.get(), POLLIN, 0});
#endif
            int timeout = conn_.next_timeout_ms();
            if (auto d = core_.next_deadline()) {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*d - ClientCore::Clock::now()).count() + 1;
                // The added millisecond makes up for the cast: 0.4 ms left waits 1 ms instead of
                // spinning at 0. A deadline 5 ms past gives 0, and one 90 s away gives 60,000,
                // after which the loop computes it again.
                const int t = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
                // A negative timeout means no limit, so min alone would wrongly prefer it to the
                // deadline.
                timeout = timeout < 0 ? t : std::min(timeout, t);
            }
            // Output that waits for the window or the socket is woken by the socket;
            // output that could go now (a read flushed the socket) goes at once.
            if (core_.has_output() && !write_pending(conn_.handle()) && ssh_channel_window_size(channel_.get()) > 0)
                timeout = 0;
#ifdef _WIN32
            void* const wakes[] = {wake_.get()};
            if (platform::windows::wait_sockets(fds, wakes, timeout) < 0) alive = false;
#else
            // A wait interrupted by a signal does not end the transport.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) alive = false;
#endif
            else alive = conn_.service(fds.data());
        }
        if (!alive) {
            std::deque<Item> late;
            {
                std::lock_guard lock(mu_);
                // Set together with the swap, so no item can slip into the inbox after the last
                // look. The callbacks run after the unlock: one that calls send() again would
                // otherwise block on mu_, and now simply gets the error.
                dead_ = true;
                late.swap(inbox_);
            }
            core_.shut(kDropped);
            for (auto& item : late) fail(item);
            return;
        }
    }
}

}  // namespace morvalen::sftp
