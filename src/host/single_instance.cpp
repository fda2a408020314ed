/*
 * Makes the process that holds a file lock the running instance and has later ones pass their
 * launch to it over a Unix-domain socket. start() settles the role: the lock's holder binds the
 * socket and runs listen_loop on its own thread, while a process that finds the lock taken
 * connects through forward(). A message is one JSON object, ended by the sender closing its
 * writing side, and the answer is kAck. The destructor wakes the thread through an eventfd and
 * joins it before closing the descriptors it polls.
 */
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json_read.hpp"
#include "base/threads.hpp"

namespace morvalen::host {
namespace fs = std::filesystem;
namespace {

// 1,048,576 bytes, checked after each append, so a buffer can pass it by at most one 4096-byte
// chunk before it is refused.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::size_t kMaxClients = 64;
constexpr auto kClientDeadline = std::chrono::seconds(2);
constexpr std::string_view kAck = "ok";

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished peer
        // an ordinary error instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until end of stream; false on error, timeout or an oversized message.
bool read_all(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive timeout set by set_timeouts also ends up here, as EAGAIN.
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
}

enum class ReadState { More, Ended, Failed };

// Takes what a non-blocking client has sent; Failed on error or an oversized message.
ReadState read_some(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN only means that nothing more has arrived yet; what was read stays in out for the
        // next round.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::More : ReadState::Failed;
        if (n == 0) return ReadState::Ended;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessage) return ReadState::Failed;
    }
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes fit
    // and 108 are refused.
    if (p.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// Hands the launch to the running instance; false when it cannot be reached.
bool forward(const fs::path& path, const ForwardedLaunch& launch) {
    const auto addr = socket_address(path);
    if (!addr) return false;
    // The running instance may still be setting up its socket right after taking the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            // The five seconds limit each blocking call, not the whole exchange.
            set_timeouts(fd, 5);
            std::string reply;
            // Closing the writing side gives the listener its end of stream, the point at which it
            // decodes the message; the reading side stays open for the answer.
            const bool ok = write_all(fd, encode_launch(launch)) && ::shutdown(fd, SHUT_WR) == 0 &&
                            read_all(fd, reply) && reply == kAck;
            ::close(fd);
            return ok;
        }
        // Saved before close, which may overwrite errno.
        const int e = errno;
        ::close(fd);
        // A missing socket file or one without a listener can be a passing state while the other
        // instance starts, so these errors are retried after 20 ms until the deadline. Other
        // errors give up at once.
        if ((e != ENOENT && e != ECONNREFUSED && e != EAGAIN) || std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd none{};
        ::poll(&none, 0, 20);
    }
}

}  // namespace

std::string encode_launch(const ForwardedLaunch& launch) {
    json j = {{"args", launch.args}, {"cwd", launch.cwd}};
    if (!launch.activation.empty()) j["activation"] = launch.activation;
    // Linux arguments and paths may hold bytes that are not UTF-8; replace keeps dump from
    // throwing on them.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ForwardedLaunch> decode_launch(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which fails the object check
    // below.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto args = j.find("args");
    const auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
    ForwardedLaunch out;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::nullopt;
        out.args.push_back(a.get<std::string>());
    }
    out.cwd = cwd->get<std::string>();
    // The token is optional: when it is missing or not a string, the launch is still accepted with
    // an empty one.
    if (const auto a = j.find("activation"); a != j.end() && a->is_string()) out.activation = a->get<std::string>();
    return out;
}

Result<fs::path> single_instance_dir() {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
        std::error_code ec;
        if (fs::is_directory(x, ec)) return fs::path(x);
    }
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    dir /= "morvalen-" + std::to_string(::geteuid());
    // An existing entry is no error yet, as the checks below judge whatever is there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return err("cannot create " + dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link under this name fails the folder check.
    if (::lstat(dir.c_str(), &st) != 0) return err("cannot read " + dir.string() + ": " + std::strerror(errno));
    // Any group or other permission bit refuses the folder: 0755 & 077 leaves 055, while 0700
    // leaves 0.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return err(dir.string() + " is not a private folder of this user");
    return dir;
}

// The order matters. The thread polls both descriptors, so it is joined before they close. The
// lock goes last: were it released before the unlink, a new instance could bind its socket and
// have that file removed here.
SingleInstance::~SingleInstance() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Role SingleInstance::start(const fs::path& dir, std::string_view id, const ForwardedLaunch& self,
                                           OnLaunch on_launch) {
    const fs::path lock_path = dir / (std::string(id) + "-sim");
    socket_path_ = dir / (std::string(id) + "-siw");
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return Role::Alone;
    // The lock lasts as long as the open descriptor, so the kernel drops it even after a crash,
    // and a leftover lock file does not block the next start.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        return forward(socket_path_, self) ? Role::Forwarded : Role::Alone;
    }
    // We hold the lock: any socket file left behind belongs to an instance that is gone.
    const auto addr = socket_address(socket_path_);
    if (!addr) return Role::Alone;
    ::unlink(socket_path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return Role::Alone;
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listen_fd_, SOMAXCONN) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return Role::Alone;
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // Set before the thread starts, because listen_loop reads the callback and the descriptors
    // without a mutex.
    on_launch_ = std::move(on_launch);
    thread_ = std::thread([this] {
        name_this_thread("instance");
        listen_loop();
    });
    return Role::Primary;
}

// One thread serves every client at once: each has its own deadline and size limit,
// so idle or slow peers never hold up a real launch behind them.
void SingleInstance::listen_loop() {
    struct Client {
        int fd;
        std::chrono::steady_clock::time_point deadline;
        std::string message;
    };
    std::vector<Client> clients;
    auto drop = [&](std::size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Goes backward, so erasing one client does not shift those still to be visited.
        for (std::size_t i = clients.size(); i-- > 0;)
            if (clients[i].deadline <= now) drop(i);
        int timeout = -1;
        for (const auto& c : clients) {
            // The cast cuts off fractions, so 1 is added: 1.6 ms left gives 2, and poll does not
            // wake just short of the deadline. Without clients the timeout stays -1 and poll waits
            // until something happens.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
            if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
        }
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        // Read the clients first: the ones accepted below were not polled yet.
        for (std::size_t i = clients.size(); i-- > 0;) {
            // Entries 0 and 1 are the listener and the stop event, so client i sits at i + 2.
            // Dropping from the back keeps this true for the lower indexes.
            if (!fds[i + 2].revents) continue;
            switch (read_some(clients[i].fd, clients[i].message)) {
                case ReadState::More: break;
                case ReadState::Failed: drop(i); break;
                case ReadState::Ended: {
                    auto launch = decode_launch(clients[i].message);
                    // Text that does not decode is closed without an answer, so the sender's
                    // forward() returns false. A good one is answered and closed before the
                    // callback runs, so the later process need not wait for that work.
                    if (launch) write_all(clients[i].fd, kAck);
                    drop(i);
                    if (launch && on_launch_) on_launch_(std::move(*launch));
                    break;
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            // Takes one connection per round; if more are pending, the listener stays readable and
            // the next poll returns at once.
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            ucred cred{};
            socklen_t len = sizeof cred;
            // Only processes of our own user may hand us a launch.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            // At the limit the longest-waiting client makes room: a new launch always gets in.
            if (clients.size() >= kMaxClients) drop(0);
            // The deadline counts from the accept and is not extended by data that arrives.
            clients.push_back({fd, std::chrono::steady_clock::now() + kClientDeadline, {}});
        }
    }
    // Clients cut off by the stop get no answer, so their forward() returns false and they run as
    // Alone.
    for (auto& c : clients) ::close(c.fd);
}

}  // namespace morvalen::host
