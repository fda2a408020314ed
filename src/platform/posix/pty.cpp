#include "platform/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/log.hpp"
#include "base/threads.hpp"

extern char** environ;

namespace morvalen::platform {
namespace detail {

// Set once when the controlling side is released; readers blocked in poll wake
// on the eventfd, readers busy with a stream of output see the flag.
struct ReleaseFlag {
    std::atomic<bool> set{false};
    UniqueFd efd{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void raise() noexcept {
        set.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(efd.get(), &one, sizeof one);
    }
};

}  // namespace detail

namespace {

Error os_error(int code) { return err(os_error_text(code)); }

Result<UniqueFd> dup_cloexec(int fd) {
    const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return os_error(errno);
    return UniqueFd(d);
}

// Fields of /proc/PID/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
    char state = '?';
    pid_t session = -1;
};

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char buf[512];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return std::nullopt;
    ProcStat st;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(p + 1, " %c %d %d %d", &st.state, &ppid, &pgrp, &session) != 4) return std::nullopt;
    st.session = session;
    return st;
}

// Live (not yet dead) processes whose session is sid.
std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const auto st = read_proc_stat(static_cast<pid_t>(pid));
        if (st && st->session == sid && st->state != 'Z' && st->state != 'X') out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return out;
}

void signal_session(pid_t sid, int sig, bool leader_alive) {
    // The shell's own group first: it is there even when /proc is not. Once the
    // shell is reaped its group may be gone, and the number is not ours any more.
    if (leader_alive) ::kill(-sid, sig);
    for (const pid_t p : session_members(sid)) ::kill(p, sig);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int slave, int report, const char* program, char* const argv[], char* const envp[],
                             const char* cwd, const char* home) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

    int e = 0;
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) e = errno;
    if (e == 0) {
        for (int fd = 0; fd < 3; ++fd) {
            if (dup2(slave, fd) < 0) {
                e = errno;
                break;
            }
        }
    }
    if (e == 0) {
        // Nothing else of this process reaches the shell, whatever its flags.
        if (report > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
        if (!(cwd && chdir(cwd) == 0) && home && chdir(home) != 0) {
            // stays in the current folder
        }
        execvpe(program, argv, envp);
        e = errno;
    }
    [[maybe_unused]] auto n = write(report, &e, sizeof e);
    _exit(127);
}

}  // namespace

std::string os_error_text(int code) {
    char buf[256];
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string choose_default_shell(std::optional<std::string_view> shell_var,
                                 std::optional<std::string_view> passwd_shell) {
    if (shell_var && !shell_var->empty()) return std::string(*shell_var);
    if (passwd_shell && !passwd_shell->empty()) return std::string(*passwd_shell);
    return "/bin/sh";
}

std::string default_shell() {
    std::optional<std::string_view> var;
    if (const char* s = std::getenv("SHELL")) var = s;
    std::optional<std::string> pw_shell;
    if (!var || var->empty()) {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell)
            pw_shell = found->pw_shell;
    }
    return choose_default_shell(var, pw_shell ? std::optional<std::string_view>(*pw_shell) : std::nullopt);
}

// ---- PtyChild ----

PtyChild::PtyChild(PtyChild&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), reaped_(std::exchange(o.reaped_, true)), pidfd_(std::move(o.pidfd_)) {}

PtyChild& PtyChild::operator=(PtyChild&& o) noexcept {
    if (this != &o) {
        PtyChild old(std::move(*this));
        pid_ = std::exchange(o.pid_, -1);
        reaped_ = std::exchange(o.reaped_, true);
        pidfd_ = std::move(o.pidfd_);
    }
    return *this;
}

PtyChild::~PtyChild() {
    if (reaped_ || try_reap()) return;
    const pid_t pid = pid_;
    try {
        start_owned_thread("pty-reaper", [pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error& e) {
        log::warn("pty", "no thread to wait for child " + std::to_string(pid) +
                             ", a zombie until the program ends: " + e.what());
    }
}

int PtyChild::exit_fd() const noexcept { return reaped_ ? -1 : pidfd_.get(); }

bool PtyChild::try_reap() {
    if (reaped_) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD: someone else reaped it (SIGCHLD ignored, for one).
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        pidfd_.reset();
    }
    return reaped_;
}

void PtyChild::terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    // The session keeps the shell's pid as its id while any member lives, so the
    // number cannot name another process's session, even after the shell is reaped.
    const pid_t sid = pid_;
    signal_session(sid, SIGHUP, !reaped_);
    signal_session(sid, SIGCONT, !reaped_);  // a stopped job must run to see the hang-up
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        try_reap();
        if (reaped_ && session_members(sid).empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            signal_session(sid, SIGKILL, !reaped_);
            break;
        }
        // Woken early when the shell exits; the rest of the session is polled.
        pollfd p{exit_fd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, 10);
    }
    if (!reaped_) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        pidfd_.reset();
    }
}

// ---- PtyReader / PtyWriter ----

PtyRead PtyReader::read(std::span<std::uint8_t> buf) {
    for (;;) {
        if (released_->set.load(std::memory_order_acquire)) return {PtyReadStatus::End};
        const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n > 0) return {PtyReadStatus::Data, static_cast<std::size_t>(n)};
        if (n == 0) return {PtyReadStatus::End};
        const int e = errno;
        if (e == EINTR) continue;
        // Linux answers EIO once no process holds the terminal's other side.
        if (e == EIO) return {PtyReadStatus::End};
        if (e != EAGAIN) return {PtyReadStatus::Failed};
        pollfd p[2] = {{fd_.get(), POLLIN, 0}, {released_->efd.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return {PtyReadStatus::Failed};
    }
}

std::size_t PtyReader::read_ready(std::span<std::uint8_t> buf) {
    if (buf.empty() || released_->set.load(std::memory_order_acquire)) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

std::optional<std::size_t> PtyWriter::write_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::size_t{0};
        return std::nullopt;
    }
}

// ---- Pty ----

Pty::Pty(Pty&& o) noexcept
    : master_(std::move(o.master_)), slave_(std::move(o.slave_)), released_(std::move(o.released_)) {}

Pty& Pty::operator=(Pty&& o) noexcept {
    if (this != &o) {
        release();
        master_ = std::move(o.master_);
        slave_ = std::move(o.slave_);
        released_ = std::move(o.released_);
    }
    return *this;
}

Pty::~Pty() { release(); }

void Pty::release() noexcept {
    if (released_) released_->raise();
    released_.reset();
    slave_.reset();
    master_.reset();
}

Result<Pty> Pty::open(std::uint16_t cols, std::uint16_t rows) {
    Pty pty;
    pty.released_ = std::make_shared<detail::ReleaseFlag>();
    if (!pty.released_->efd) return os_error(errno);
    // Close-on-exec from the start: a shell of another session, spawned by another
    // thread at this moment, must never hold this terminal open.
    pty.master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master_) return os_error(errno);
    if (::grantpt(pty.master_.get()) < 0 || ::unlockpt(pty.master_.get()) < 0) return os_error(errno);
    char name[128];
    if (const int e = ::ptsname_r(pty.master_.get(), name, sizeof name); e != 0) return os_error(e);
    pty.slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave_) return os_error(errno);

    termios t{};
    if (::tcgetattr(pty.slave_.get(), &t) == 0) {
        t.c_iflag |= IUTF8;  // erase whole UTF-8 characters in line editing
        ::tcsetattr(pty.slave_.get(), TCSANOW, &t);
    }
    if (auto r = pty.resize(cols, rows); !r) return r.error();
    // The writer must never block the session's loop; readers wait in poll.
    const int fl = ::fcntl(pty.master_.get(), F_GETFL);
    if (fl < 0 || ::fcntl(pty.master_.get(), F_SETFL, fl | O_NONBLOCK) < 0) return os_error(errno);
    return pty;
}

Result<PtyChild> Pty::spawn(const PtyCommand& command) {
    if (!slave_) return os_error(EBADF);
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const auto name = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& [k, v] : command.env) replaced = replaced || k == name;
        if (!replaced) env_store.emplace_back(kv);
    }
    for (const auto& [k, v] : command.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    envp.reserve(env_store.size() + 1);
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = command.program;
    char* argv[] = {program.data(), nullptr};
    const char* cwd = command.cwd ? command.cwd->c_str() : nullptr;
    const char* home = nullptr;
    for (const auto& s : env_store) {
        if (s.starts_with("HOME=")) home = s.c_str() + 5;
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return os_error(errno);
    UniqueFd report_r(report[0]), report_w(report[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return os_error(errno);
    if (pid == 0) exec_child(slave_.get(), report_w.get(), program.c_str(), argv, envp.data(), cwd, home);

    report_w.reset();
    slave_.reset();  // the child holds the terminal's other side now
    int child_errno = 0;
    ssize_t n;
    while ((n = ::read(report_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return os_error(child_errno);
    }

    PtyChild child;
    child.pid_ = pid;
    child.reaped_ = false;
    child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

Result<PtyReader> Pty::clone_reader() {
    auto fd = dup_cloexec(master_.get());
    if (!fd) return fd.error();
    PtyReader r;
    r.fd_ = std::move(*fd);
    r.released_ = released_;
    return r;
}

Result<PtyWriter> Pty::take_writer() {
    auto fd = dup_cloexec(master_.get());
    if (!fd) return fd.error();
    PtyWriter w;
    w.fd_ = std::move(*fd);
    return w;
}

Result<void> Pty::resize(std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) return os_error(errno);
    return {};
}

}  // namespace morvalen::platform
