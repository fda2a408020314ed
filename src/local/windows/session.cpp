// Local sessions on Windows: the shell on a pseudo console. The loop waits on the
// input queue's event object and on the shell's process; the shell's end releases
// the console, which ends the output that the reading thread forwards.
#include "local/session.hpp"

#include <windows.h>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/uuid.hpp"
#include "platform/windows/conpty.hpp"
#include "session/output_flow.hpp"

namespace morvalen::local {
namespace {

using platform::windows::ConPty;
using platform::windows::ConPtyProcess;
using platform::windows::ConPtyReader;
using platform::windows::ConPtyReadStatus;
using platform::windows::ConPtyWriter;

constexpr std::size_t kReadBuffer = 64 * 1024;

std::uint16_t low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

struct LoopArgs {
    ConPty pty;
    session::SessionReceiver rx;
    ConPtyWriter writer;
    ConPtyProcess process;
};

// Applies Data, Resize and Close in queue order. Ends on Close (ending the shell) or
// when every sender is gone (leaving it running).
void console_loop(LoopArgs& a) {
    bool close = false;
    bool exited = false;
    bool failed = false;  // input to a console that no longer takes it is dropped
    while (!close) {
        while (auto cmd = a.rx.try_recv()) {
            if (auto* d = std::get_if<session::Data>(&*cmd)) {
                if (!failed && !d->bytes.empty() && !a.writer.write_all(d->bytes)) failed = true;
            } else if (auto* r = std::get_if<session::Resize>(&*cmd)) {
                if (!exited) (void)a.pty.resize(low16(r->cols), low16(r->rows));
            } else {
                close = true;
                break;
            }
        }
        if (close || a.rx.ended()) break;
        HANDLE waits[2] = {a.rx.wake_handle(), a.process.handle()};
        const DWORD r = WaitForMultipleObjects(exited ? 1 : 2, waits, FALSE, INFINITE);
        if (r == WAIT_FAILED) break;
        if (r == WAIT_OBJECT_0 + 1) {
            // The shell is gone: releasing the console ends its output.
            exited = true;
            a.pty = ConPty();
        }
    }
    if (close && !exited) (void)a.process.terminate();
    // Released in this order: console (ending its output), queue, writer, process.
    { auto released = std::move(a.pty); }
    { auto released = std::move(a.rx); }
    { auto released = std::move(a.writer); }
}

void reader_thread(session::OutputFlow& output, std::string id, ConPtyReader reader) {
    std::vector<std::uint8_t> buf(kReadBuffer);
    const char* reason = "eof";
    for (;;) {
        const auto r = reader.read(buf);
        if (r.status == ConPtyReadStatus::Data) {
            output.put(id, std::span<const std::uint8_t>(buf.data(), r.n));
            continue;
        }
        if (r.status == ConPtyReadStatus::Failed) reason = "closed";
        break;
    }
    output.end(id, reason);
}

}  // namespace

Result<OpenedSession> open_local_session(const LocalParams& params, session::OutputFlow& output) {
    auto id = new_uuid_v4();
    if (!id) return id.error();

    auto pty = ConPty::open(low16(params.cols), low16(params.rows));
    if (!pty) return err("openpty failed: " + pty.error().text);

    const std::string shell = params.shell ? *params.shell : platform::windows::default_shell();
    platform::windows::ConPtyCommand command{shell, {{"TERM", "xterm-256color"}}, params.cwd};

    auto process = pty->spawn(command);
    if (!process) return err("spawn '" + shell + "' failed: " + process.error().text);
    auto reader = pty->clone_reader();
    if (!reader) {
        (void)process->terminate();
        return err("clone reader failed: " + reader.error().text);
    }
    auto writer = pty->take_writer();
    if (!writer) {
        (void)process->terminate();
        return err("take writer failed: " + writer.error().text);
    }

    auto [tx, rx] = session::make_session_queue();
    // The startup line is the first input the loop writes, with the console's Enter.
    if (params.startup && !params.startup->empty()) {
        std::vector<std::uint8_t> line(params.startup->begin(), params.startup->end());
        line.push_back('\r');
        tx.send(session::Data{std::move(line)});
    }

    auto* loop = new LoopArgs{std::move(*pty), std::move(rx), std::move(*writer), std::move(*process)};
    try {
        std::thread([loop] {
            std::unique_ptr<LoopArgs> own(loop);
            console_loop(*own);
        }).detach();
    } catch (const std::system_error& e) {
        (void)loop->process.terminate();
        delete loop;
        return err(std::string("start session thread failed: ") + e.what());
    }
    try {
        std::thread(reader_thread, std::ref(output), *id, std::move(*reader)).detach();
    } catch (const std::system_error& e) {
        tx.send(session::Close{});  // the loop ends the shell
        return err(std::string("start reader thread failed: ") + e.what());
    }
    return OpenedSession{std::move(*id), std::move(tx)};
}

}  // namespace morvalen::local
