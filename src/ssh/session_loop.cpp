#include "ssh/session_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <span>
#include <thread>
#include <vector>

#include "session/events.hpp"

namespace morvalen::ssh {
namespace {

constexpr std::size_t kReadChunk = 128 * 1024;
// Per pass, so input is never starved: the page may hold each emit back until it
// has parsed the output before, so a pass takes about as long as the page needs.
constexpr std::size_t kReadBudget = 1024 * 1024;
constexpr std::size_t kWriteChunk = 256 * 1024;  // per pass, so output is never starved

bool write_pending(ssh_session s) { return (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0; }

// Owned by its thread alone; libssh objects of the connection are used only here.
class SessionLoop {
public:
    SessionLoop(App& app, std::string id, SshConnection conn, ChannelHandle channel, session::SessionReceiver rx)
        : app_(app), id_(std::move(id)), conn_(std::move(conn)), ch_(std::move(channel)), rx_(std::move(rx)) {}

    void run() {
        const char* reason = run_until_end();
        // The receiving end goes first, so every send after the end event is
        // answered "session closed".
        rx_ = session::SessionReceiver();
        session::emit_ssh_closed(*app_.events, id_, reason);
        // Releasing: the channel, then the connection (target, then jump hosts).
        ch_.reset();
        conn_ = SshConnection(nullptr);
    }

private:
    enum class Step { Go, Eof, Closed, Disconnected };

    const char* run_until_end() {
        std::vector<pollfd> fds;
        for (;;) {
            // Output is drained last: every libssh call before it may have moved
            // bytes from the socket into the channel's buffers, which poll cannot see.
            if (auto s = apply_input(); s != Step::Go) return reason(s);
            if (auto s = drain_output(); s != Step::Go) return reason(s);

            fds.clear();
            conn_.add_poll_fds(fds);
            fds.push_back({rx_.wake_fd(), POLLIN, 0});
            const int timeout = (more_output_ || can_write_now()) ? 0 : conn_.next_timeout_ms();
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return "closed";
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

    // Everything the channel holds now, standard error in the same stream. libssh
    // takes the socket in 4 KiB steps, so what is already there is gathered into
    // one event of up to kReadChunk bytes rather than one per step.
    Step drain_output() {
        std::size_t budget = kReadBudget;
        std::size_t filled = 0;
        bool got = true;
        Step end = Step::Go;
        auto flush = [&] {
            if (filled == 0) return;
            session::emit_ssh_data(*app_.events, id_, std::span<const std::uint8_t>(buf_.data(), filled));
            conn_.note_activity();
            filled = 0;
        };
        // Reading one stream may pull packets of the other into its buffer, so
        // both are read until a whole round brings nothing.
        while (got && budget > 0 && end == Step::Go) {
            got = false;
            for (int is_stderr = 0; is_stderr < 2 && end == Step::Go; ++is_stderr) {
                while (budget > 0) {
                    if (filled == kReadChunk) flush();
                    const int n = ssh_channel_read_nonblocking(ch_.get(), buf_.data() + filled,
                                                               static_cast<std::uint32_t>(kReadChunk - filled), is_stderr);
                    if (n > 0) {
                        filled += static_cast<std::size_t>(n);
                        budget -= std::min(budget, static_cast<std::size_t>(n));
                        got = true;
                        continue;
                    }
                    if (n == SSH_ERROR) end = Step::Closed;
                    break;
                }
            }
        }
        flush();
        if (end != Step::Go) return end;
        more_output_ = budget == 0;
        if (more_output_) return Step::Go;
        if (ssh_channel_is_eof(ch_.get())) return Step::Eof;
        if (ssh_channel_is_closed(ch_.get())) return Step::Closed;
        return Step::Go;
    }

    Step apply_input() {
        while (auto c = rx_.try_recv()) staged_.push_back(std::move(*c));
        // Close, or no sender left, ends the session at once, even behind a paste
        // the server is slow to take.
        const bool close = rx_.ended() || std::any_of(staged_.begin(), staged_.end(), [](const auto& c) {
                               return std::holds_alternative<session::Close>(c);
                           });
        if (close) {
            ssh_channel_close(ch_.get());
            ssh_blocking_flush(conn_.handle(), 0);
            return Step::Disconnected;
        }
        ssh_session s = conn_.handle();
        if (write_pending(s)) ssh_blocking_flush(s, 0);
        while (!staged_.empty()) {
            if (auto* r = std::get_if<session::Resize>(&staged_.front())) {
                ssh_channel_change_pty_size(ch_.get(), static_cast<int>(r->cols), static_cast<int>(r->rows));
                staged_.pop_front();
                continue;
            }
            auto& bytes = std::get<session::Data>(staged_.front()).bytes;
            if (written_ < bytes.size()) {
                // A partial write leaves the rest for the next pass, after the
                // output has been read: an echoing program can never wedge us.
                if (write_pending(s) || ssh_channel_window_size(ch_.get()) == 0) return Step::Go;
                const auto len = static_cast<std::uint32_t>(std::min(kWriteChunk, bytes.size() - written_));
                const int n = ssh_channel_write(ch_.get(), bytes.data() + written_, len);
                if (n < 0) written_ = bytes.size();  // a failed write is dropped
                else written_ += static_cast<std::size_t>(n);
                if (n > 0) conn_.note_activity();
                if (written_ < bytes.size()) return Step::Go;
            }
            staged_.pop_front();
            written_ = 0;
        }
        return Step::Go;
    }

    bool can_write_now() const {
        if (staged_.empty()) return false;
        if (!std::holds_alternative<session::Data>(staged_.front())) return true;
        return !write_pending(conn_.handle()) && ssh_channel_window_size(ch_.get()) > 0;
    }

    App& app_;
    std::string id_;
    SshConnection conn_;
    ChannelHandle ch_;
    session::SessionReceiver rx_;
    std::deque<session::SessionCommand> staged_;
    std::size_t written_ = 0;  // of the Data at the front of staged_
    bool more_output_ = false;  // the read budget ran out with output left
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kReadChunk);
};

}  // namespace

void start_ssh_session_loop(App& app, std::string id, SshConnection conn, ChannelHandle channel,
                            session::SessionReceiver rx) {
    auto loop = std::make_unique<SessionLoop>(app, std::move(id), std::move(conn), std::move(channel), std::move(rx));
    std::thread([loop = std::move(loop)] { loop->run(); }).detach();
}

}  // namespace morvalen::ssh
