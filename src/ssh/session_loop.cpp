#include "ssh/session_loop.hpp"

#ifdef _WIN32
#include "platform/windows/sockets.hpp"
#else
#include <poll.h>
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "session/events.hpp"
#include "session/flow_limits.hpp"
#include "session/output_flow.hpp"

namespace morvalen::ssh {
namespace {

using Clock = std::chrono::steady_clock;

using session::flow::kSmallInput;
constexpr std::size_t kReadChunk = session::flow::kSshReadChunk;
constexpr std::size_t kReadBudget = session::flow::kSshReadBudget;
constexpr std::size_t kWriteChunk = session::flow::kSshWriteChunk;

bool write_pending(ssh_session s) { return (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0; }

// Owned by its thread alone; libssh objects of the connection are used only here.
// The thread waits only in poll: on the sockets, the input queue and the page.
class SessionLoop {
public:
    SessionLoop(App& app, std::string id, SshConnection conn, ChannelHandle channel, session::SessionReceiver rx)
        : app_(app),
          id_(std::move(id)),
          conn_(std::move(conn)),
          ch_(std::move(channel)),
          rx_(std::move(rx))
#ifndef _WIN32
          ,
          paced_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
#endif
    {
    }

    void run() {
        const char* reason = run_until_end();
        // The receiving end goes first, so every send after the end event is
        // answered "session closed".
        rx_ = session::SessionReceiver();
        // This also ends the flow's hold on paced_, which closes with the loop.
        app_.output->end(id_, reason);
        // Releasing: the channel, then the connection (target, then jump hosts).
        ch_.reset();
        conn_ = SshConnection(nullptr);
    }

private:
    enum class Step { Go, Eof, Closed, Disconnected };

    const char* run_until_end() {
        std::vector<pollfd> fds;
        for (;;) {
            // Input first on every pass, whatever the output does. Output is drained
            // last: every libssh call before it may have moved bytes from the socket
            // into the channel's buffers, which poll cannot see.
            if (auto s = apply_input(); s != Step::Go) return reason(s);
            if (auto s = move_output(); s != Step::Go) return reason(s);

            fds.clear();
            conn_.add_poll_fds(fds);
            // While the page holds output back, the socket's data waits there: the
            // channel window stops the server.
            if (paused_) {
                fds[0].events &= static_cast<short>(~POLLIN);
                if (hung_up_) fds[0].fd = kNoSocket;  // it says so once, not on every poll
            }
#ifndef _WIN32
            fds.push_back({rx_.wake_fd(), POLLIN, 0});
            fds.push_back({paced_.get(), POLLIN, 0});
#endif
            int timeout = conn_.next_timeout_ms();
            if (paused_) timeout = std::min(timeout, retry_ms_);
            else if (more_output_) timeout = 0;
            if (can_write_now()) timeout = 0;
#ifdef _WIN32
            // No sink here paces by waking the loop: held-back output is offered
            // again after retry_ms_.
            void* const wakes[] = {rx_.wake_handle()};
            if (platform::windows::wait_sockets(fds, wakes, timeout) < 0) return "closed";
            if (fds[0].revents & (POLLHUP | POLLERR)) hung_up_ = true;
#else
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return "closed";
            if (fds[0].revents & (POLLHUP | POLLERR)) hung_up_ = true;
            if (fds.back().revents) {
                std::uint64_t v;
                [[maybe_unused]] auto n = ::read(paced_.get(), &v, sizeof v);
            }
#endif
            if (!conn_.service(fds.data())) return "closed";
        }
    }

    static const char* reason(Step s) {
        switch (s) {
            case Step::Eof: return "eof";
            case Step::Disconnected: return "disconnected";
            default: return "closed";
        }
    }

    // Hands what was read to the page when it may take it, then reads on: everything
    // the channel holds, standard error in the same stream, up to the pass's budget.
    // libssh takes the socket in 4 KiB steps, so what is already there is gathered
    // into one event of up to kReadChunk bytes rather than one per step.
    Step move_output() {
        std::size_t budget = kReadBudget;
        for (;;) {
            if (filled_ > 0) {
                if (!app_.output->try_put(id_, std::span<const std::uint8_t>(buf_.data(), filled_), paced_fd(),
                                          retry_ms_)) {
                    paused_ = true;
                    return Step::Go;
                }
                conn_.note_activity();
                filled_ = 0;
            }
            paused_ = false;
            if (budget == 0) {
                more_output_ = true;
                return Step::Go;
            }
            // Reading one stream may pull packets of the other into its buffer, so
            // both are read until a whole round brings nothing.
            for (bool got = true; got && filled_ < kReadChunk;) {
                got = false;
                for (int is_stderr = 0; is_stderr < 2 && filled_ < kReadChunk; ++is_stderr) {
                    const auto want = static_cast<std::uint32_t>(std::min(kReadChunk - filled_, budget));
                    const int n = ssh_channel_read_nonblocking(ch_.get(), buf_.data() + filled_, want, is_stderr);
                    if (n == SSH_ERROR) return Step::Closed;
                    if (n > 0) {
                        filled_ += static_cast<std::size_t>(n);
                        budget -= std::min(budget, static_cast<std::size_t>(n));
                        got = true;
                    }
                }
                if (budget == 0) break;
            }
            if (filled_ > 0) continue;
            more_output_ = false;
            if (ssh_channel_is_eof(ch_.get())) return Step::Eof;
            if (ssh_channel_is_closed(ch_.get())) return Step::Closed;
            return Step::Go;
        }
    }

    Step apply_input() {
        if (!closing_) {
            while (auto c = rx_.try_recv()) {
                if (std::holds_alternative<session::Close>(*c)) {
                    closing_ = true;
                    break;
                }
                staged_.push_back(std::move(*c));
            }
            if (rx_.ended()) closing_ = true;
        }
        ssh_session s = conn_.handle();
        if (write_pending(s)) ssh_blocking_flush(s, 0);
        if (!write_pending(s)) small_sent_ = 0;
        // Close, or no sender left: what was queued before it goes to the channel as
        // far as the channel takes it now, then the session ends at once, even
        // behind a paste the server is slow to take.
        write_staged(closing_ ? SIZE_MAX : kWriteChunk, closing_);
        if (closing_) {
            ssh_channel_close(ch_.get());
            ssh_blocking_flush(s, 0);
            return Step::Disconnected;
        }
        return Step::Go;
    }

    // Applies staged commands in order, writing at most `budget` bytes; a partial
    // write leaves the rest for the next pass, after the output has been read, so an
    // echoing program can never wedge the loop.
    void write_staged(std::size_t budget, bool last) {
        ssh_session s = conn_.handle();
        while (!staged_.empty()) {
            if (auto* r = std::get_if<session::Resize>(&staged_.front())) {
                ssh_channel_change_pty_size(ch_.get(), static_cast<int>(r->cols), static_cast<int>(r->rows));
                staged_.pop_front();
                continue;
            }
            auto& bytes = std::get<session::Data>(staged_.front()).bytes;
            while (written_ < bytes.size()) {
                const std::size_t left = bytes.size() - written_;
                const std::uint32_t window = ssh_channel_window_size(ch_.get());
                if (window == 0 || budget == 0) return;
                std::size_t len = std::min({left, budget, static_cast<std::size_t>(window)});
                if (!last && write_pending(s)) {
                    // Only what the socket takes: libssh keeps the rest of a paste
                    // until then, but small input still goes ahead of it.
                    if (small_sent_ >= kSmallInput) return;
                    len = std::min(len, kSmallInput - small_sent_);
                    small_sent_ += len;
                }
                const int n = ssh_channel_write(ch_.get(), bytes.data() + written_, static_cast<std::uint32_t>(len));
                if (n < 0) {
                    written_ = bytes.size();  // a failed write is dropped
                    break;
                }
                if (n == 0) return;
                written_ += static_cast<std::size_t>(n);
                budget -= static_cast<std::size_t>(n);
                conn_.note_activity();
            }
            staged_.pop_front();
            written_ = 0;
        }
    }

    bool can_write_now() const {
        if (staged_.empty()) return false;
        if (!std::holds_alternative<session::Data>(staged_.front())) return true;
        if (ssh_channel_window_size(ch_.get()) == 0) return false;
        return !write_pending(conn_.handle()) || small_sent_ < kSmallInput;
    }

    App& app_;
    std::string id_;
    SshConnection conn_;
    ChannelHandle ch_;
    session::SessionReceiver rx_;
#ifdef _WIN32
    static int paced_fd() { return -1; }
#else
    UniqueFd paced_;  // written by the flow once held-back output may go
    int paced_fd() const { return paced_.get(); }
#endif
    std::deque<session::SessionCommand> staged_;
    std::size_t written_ = 0;     // of the Data at the front of staged_
    bool closing_ = false;        // Close seen, or no sender left
    std::size_t small_sent_ = 0;  // input handed over while data was pending
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kReadChunk);
    std::size_t filled_ = 0;  // read from the channel, not yet emitted
    bool paused_ = false;     // the page holds the output in buf_ back
    bool hung_up_ = false;    // the socket reported its end
    int retry_ms_ = 0;
    bool more_output_ = false;  // the read budget ran out with output left
};

}  // namespace

void start_ssh_session_loop(App& app, std::string id, SshConnection conn, ChannelHandle channel,
                            session::SessionReceiver rx) {
    auto loop = std::make_shared<SessionLoop>(app, std::move(id), std::move(conn), std::move(channel), std::move(rx));
    start_owned_thread("ssh-session", [loop] { loop->run(); });
}

}  // namespace morvalen::ssh
