#include "local/session.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "base/uuid.hpp"
#include "session/flow_limits.hpp"

namespace morvalen::local {
namespace {

using namespace std::chrono_literals;
using platform::PtyReadStatus;

// How long a hung-up session may take to end before it is killed.
constexpr auto kCloseGrace = 500ms;
constexpr std::size_t kReadBuffer = session::flow::kLocalReadBuffer;

std::uint16_t low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

struct LoopArgs {
    platform::Pty pty;
    session::SessionReceiver rx;
    platform::PtyWriter writer;
    platform::PtyChild child;
};

// Input waiting for the terminal to take it, in queue order.
class PendingInput {
public:
    bool empty() const { return chunks_.empty(); }
    void push(std::vector<std::uint8_t> bytes) {
        if (!bytes.empty()) chunks_.push_back(std::move(bytes));
    }
    void clear() {
        chunks_.clear();
        offset_ = 0;
    }
    // Writes what the terminal takes now; a failure drops everything, as input to a
    // terminal that no longer answers is lost anyway.
    void flush(platform::PtyWriter& w) {
        while (!chunks_.empty()) {
            const auto& front = chunks_.front();
            const auto n = w.write_some(std::span(front).subspan(offset_));
            if (!n) return clear();
            if (*n == 0) return;
            offset_ += *n;
            if (offset_ == front.size()) {
                chunks_.pop_front();
                offset_ = 0;
            }
        }
    }

private:
    std::deque<std::vector<std::uint8_t>> chunks_;
    std::size_t offset_ = 0;
};

}  // namespace

void local_session_loop(platform::Pty pty, session::SessionReceiver rx, platform::PtyWriter writer,
                        platform::PtyChild child) {
    PendingInput pending;
    bool close = false;
    while (!close) {
        while (auto cmd = rx.try_recv()) {
            if (auto* d = std::get_if<session::Data>(&*cmd)) {
                pending.push(std::move(d->bytes));
            } else if (auto* r = std::get_if<session::Resize>(&*cmd)) {
                (void)pty.resize(low16(r->cols), low16(r->rows));
            } else {
                close = true;
                break;
            }
        }
        if (close) break;
        if (rx.ended()) break;
        pending.flush(writer);

        pollfd p[3] = {
            {rx.wake_fd(), POLLIN, 0},
            // Only while input waits: a terminal whose shell is gone reports POLLHUP
            // without being asked, which would spin the loop.
            {pending.empty() ? -1 : writer.fd(), POLLOUT, 0},
            {child.exit_fd(), POLLIN, 0},
        };
        if (::poll(p, 3, -1) < 0 && errno != EINTR) break;
        if (p[2].revents) child.try_reap();
        if ((p[1].revents & (POLLHUP | POLLERR)) && !(p[1].revents & POLLOUT)) pending.clear();
    }
    // Input queued before the Close goes first, as far as the terminal takes it now.
    if (close) {
        pending.flush(writer);
        child.terminate(kCloseGrace);
    }
    // Released in this order: terminal (ending its output), queue, writer, process.
    { auto released = std::move(pty); }
    { auto released = std::move(rx); }
    { auto released = std::move(writer); }
}

void local_reader_thread(session::OutputFlow& output, std::string id, platform::PtyReader reader) {
    std::vector<std::uint8_t> buf(kReadBuffer);
    const char* reason = "eof";
    for (;;) {
        const auto r = reader.read(buf);
        if (r.status == PtyReadStatus::Data) {
            // Whatever else is waiting goes into the same event: fewer, larger events
            // cost the page far less than many small ones, and nothing waits for more.
            std::size_t n = r.n;
            while (n < buf.size()) {
                const std::size_t more = reader.read_ready(std::span(buf).subspan(n));
                if (more == 0) break;
                n += more;
            }
            output.put(id, std::span<const std::uint8_t>(buf.data(), n));
            continue;
        }
        if (r.status == PtyReadStatus::Failed) reason = "closed";
        break;
    }
    output.end(id, reason);
}

Result<OpenedSession> open_local_session(const LocalParams& params, session::OutputFlow& output) {
    auto id = new_uuid_v4();
    if (!id) return id.error();

    auto pty = platform::Pty::open(low16(params.cols), low16(params.rows));
    if (!pty) return err("openpty failed: " + pty.error().text);

    const std::string shell = params.shell ? *params.shell : platform::default_shell();
    platform::PtyCommand command{shell, {{"TERM", "xterm-256color"}}, params.cwd};

    auto child = pty->spawn(command);
    if (!child) return err("spawn '" + shell + "' failed: " + child.error().text);
    auto reader = pty->clone_reader();
    if (!reader) return err("clone reader failed: " + reader.error().text);
    auto writer = pty->take_writer();
    if (!writer) return err("take writer failed: " + writer.error().text);

    auto [tx, rx] = session::make_session_queue();
    // The startup line is the first input the loop writes. A lone carriage return is
    // the terminal's Enter; a line feed after it would be a second one.
    if (params.startup && !params.startup->empty()) {
        std::vector<std::uint8_t> line(params.startup->begin(), params.startup->end());
        line.push_back('\r');
        tx.send(session::Data{std::move(line)});
    }

    auto* loop = new LoopArgs{std::move(*pty), std::move(rx), std::move(*writer), std::move(*child)};
    try {
        start_owned_thread("local-session", [loop] {
            std::unique_ptr<LoopArgs> own(loop);
            local_session_loop(std::move(own->pty), std::move(own->rx), std::move(own->writer), std::move(own->child));
        });
    } catch (const std::system_error& e) {
        loop->child.terminate(kCloseGrace);
        delete loop;
        return err(std::string("start session thread failed: ") + e.what());
    }
    try {
        start_owned_thread(
            "local-reader",
            [&output, id = *id, reader = std::make_shared<platform::PtyReader>(std::move(*reader))]() mutable {
                local_reader_thread(output, std::move(id), std::move(*reader));
            });
    } catch (const std::system_error& e) {
        tx.send(session::Close{});  // the loop ends the shell
        return err(std::string("start reader thread failed: ") + e.what());
    }
    return OpenedSession{std::move(*id), std::move(tx)};
}

}  // namespace morvalen::local
