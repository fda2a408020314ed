// The pseudo-terminal seam: a terminal pair, a shell attached to it, and the
// handles that read its output, write its input and end it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace morvalen::platform {

using morvalen::UniqueFd;

// The system's message for an error code, then " (os error {code})".
std::string os_error_text(int code);

// The default shell: $SHELL when set and not empty, else the password database's
// shell of the user, else /bin/sh.
std::string default_shell();
std::string choose_default_shell(std::optional<std::string_view> shell_var,
                                 std::optional<std::string_view> passwd_shell);

struct PtyCommand {
    // Run without arguments; a name without "/" is looked up in PATH.
    std::string program;
    // Variables set on top of the inherited environment ("NAME", "value").
    std::vector<std::pair<std::string, std::string>> env;
    // Started in this folder when it is one, else in $HOME, else in the current folder.
    std::optional<std::string> cwd;
};

namespace detail {
struct ReleaseFlag;
}

// The shell process: leader of its own session and process group, with the
// terminal as its controlling terminal. Owned by one thread.
class PtyChild {
public:
    PtyChild() = default;
    PtyChild(PtyChild&&) noexcept;
    PtyChild& operator=(PtyChild&&) noexcept;
    // A child that was neither reaped nor terminated is reaped in the background
    // once it exits.
    ~PtyChild();

    pid_t pid() const noexcept { return pid_; }
    // Readable once the process has exited; -1 when reaped or not available.
    int exit_fd() const noexcept;
    // Reaps the process when it has exited; true once it is reaped.
    bool try_reap();
    // Hangs up every process of the shell's session, kills what is left after
    // grace, and reaps the shell.
    void terminate(std::chrono::milliseconds grace);

private:
    friend class Pty;
    pid_t pid_ = -1;
    bool reaped_ = true;
    UniqueFd pidfd_;
};

enum class PtyReadStatus { Data, End, Failed };
struct PtyRead {
    PtyReadStatus status;
    std::size_t n = 0;
};

// Reads the terminal's output. Owned by the reading thread.
class PtyReader {
public:
    // Blocks until output arrives. End: the shell side has gone (the system reports
    // EIO on Linux) or the terminal was released.
    PtyRead read(std::span<std::uint8_t> buf);
    // What is there already, without waiting; 0 when nothing is (an end or a
    // failure is left for the next read to report).
    std::size_t read_ready(std::span<std::uint8_t> buf);

private:
    friend class Pty;
    UniqueFd fd_;
    std::shared_ptr<detail::ReleaseFlag> released_;
};

// Writes the terminal's input without blocking.
class PtyWriter {
public:
    // Bytes written, 0 when the terminal takes nothing now (wait for fd() to be
    // writable), none on a failure.
    std::optional<std::size_t> write_some(std::span<const std::uint8_t> bytes);
    int fd() const noexcept { return fd_.get(); }

private:
    friend class Pty;
    UniqueFd fd_;
};

// The controlling side of a terminal pair. Releasing it (destruction) ends the
// output of every reader cloned from it.
class Pty {
public:
    Pty() = default;
    Pty(Pty&&) noexcept;
    Pty& operator=(Pty&&) noexcept;
    ~Pty();

    // The error is the system's message.
    static Result<Pty> open(std::uint16_t cols, std::uint16_t rows);
    // Starts the command on the terminal and releases the side that served the spawn.
    // A failed exec is reported here, with the system's message.
    Result<PtyChild> spawn(const PtyCommand& command);
    Result<PtyReader> clone_reader();
    Result<PtyWriter> take_writer();
    Result<void> resize(std::uint16_t cols, std::uint16_t rows);

private:
    void release() noexcept;

    UniqueFd master_;
    UniqueFd slave_;
    std::shared_ptr<detail::ReleaseFlag> released_;
};

}  // namespace morvalen::platform
