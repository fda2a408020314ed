/*
 * Runs a real sshd as a child process and gives tests the means to inspect and disturb it. A start
 * writes keys and configuration into a temporary folder, forks the daemon and waits until a reader
 * thread has seen its listening message on the stderr pipe. That thread and the test share the log
 * and its closing state under one mutex. The connection controls find their processes afresh
 * through /proc at each call, so they act on what runs at that moment.
 */
#include "support/sshd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/hermetic_home.hpp"

namespace morvalen::testing {
namespace {

// Each character carries 4 random bits, so 8 of them give 32 bits and 24 give 96.
std::string random_hex(std::size_t n) {
    std::random_device rd;
    std::string s;
    const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) s += hex[rd() % 16];
    return s;
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Every process below root, found through the parent links in /proc.
std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, ppid
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // A process may end between the folder listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // The program name in parentheses may itself hold spaces or parentheses, so the last ")"
        // marks its end. In "12 (a) b) S 7", the text two characters after it is "S 7": the state,
        // then the parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        all.emplace_back(std::stoi(name), ppid);
    }
    std::vector<pid_t> out{root};
    // out grows while it is walked, so children of children are found too. The index stays valid
    // when push_back moves the storage, which an iterator would not.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == out[i]) out.push_back(pid);
    // The root was only the starting point; without this, killing connections would kill the
    // listener too.
    out.erase(out.begin());
    return out;
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "morvalen-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int run_command(const std::string& line) {
    const int rc = std::system(line.c_str());
    // A command ended by a signal, or a failed system() call, gives -1, which no exit code can
    // equal.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string command_output(const std::string& line) {
    std::string out;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

void make_key(const fs::path& path, const std::string& type, const std::string& passphrase, bool pem) {
    std::string line = "ssh-keygen -q -t " + type + (type == "rsa" ? " -b 2048" : "") + (pem ? " -m PEM" : "") +
                       " -N " + quote(passphrase) + " -C test -f " + quote(path.string()) + " </dev/null";
    // ASSERT_EQ returns from this function only: the caller goes on, with the test marked as
    // failed.
    ASSERT_EQ(run_command(line), 0) << line;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Once the socket
// is closed another process can take the port, which is why start() tries several.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::unique_ptr<Sshd> Sshd::start(SshdOptions options) {
    std::unique_ptr<Sshd> d(new Sshd);
    const fs::path dir = d->dir();
    make_key(dir / "host_key", options.host_key_type);
    { std::ofstream(dir / "authorized_keys"); }
    ::chmod((dir / "authorized_keys").c_str(), 0644);
    ::chmod(dir.c_str(), 0755);  // the test account reads authorized_keys too
    const bool root = ::geteuid() == 0;
    if (root) fs::create_directories("/run/sshd");

    for (int attempt = 0; attempt < 5; ++attempt) {
        d->port_ = free_port();
        std::ofstream cfg(dir / "sshd_config", std::ios::trunc);
        cfg << "Port " << d->port_ << "\n"
            << "ListenAddress 127.0.0.1\n"
            << "HostKey " << (dir / "host_key").string() << "\n"
            << "PidFile none\n"
            << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
            << "StrictModes no\n"
            << "UsePAM " << (root ? "yes" : "no") << "\n"
            << "PasswordAuthentication yes\n"
            << "KbdInteractiveAuthentication no\n"
            << "PubkeyAuthentication yes\n"
            << "PermitRootLogin yes\n"
            << "AllowTcpForwarding yes\n"
            << "PrintMotd no\n"
            << "PrintLastLog no\n"
            << "UseDNS no\n"
            << "LogLevel INFO\n"
            << "Subsystem sftp internal-sftp\n"
            << options.extra_config << "\n";
        // Closing flushes the configuration to disk before the child reads it.
        cfg.close();

        int pipefd[2];
        // Close-on-exec keeps the pipe's own descriptors out of sshd; only the copy that dup2 puts
        // at 2 survives. The reader can therefore see end of file once the processes holding that
        // copy are gone.
        if (::pipe2(pipefd, O_CLOEXEC) != 0) break;
        // Built before the fork, as the child of a process with several threads should not
        // allocate memory.
        const std::string config = (dir / "sshd_config").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipefd[1], 2);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipefd[1]);
        d->pid_ = pid;
        d->err_fd_ = pipefd[0];
        d->log_.clear();
        // The thread keeps a plain pointer to the object, which stays at its address when the
        // unique_ptr is moved to the caller.
        d->reader_ = std::thread([p = d.get()] { p->reader(); });

        std::unique_lock lock(d->mu_);
        const bool up = d->cv_.wait_for(lock, std::chrono::seconds(30), [&] {
            // A closed pipe also ends the wait, so an sshd that exits at once does not cost the
            // full 30 seconds.
            return d->log_.find("Server listening") != std::string::npos || d->err_fd_ < 0;
        });
        const bool listening = up && d->log_.find("Server listening") != std::string::npos;
        // The reader needs mu_ to finish, so joining it below with the lock held would never end.
        lock.unlock();
        if (listening) return d;
        // Most likely the port was taken meanwhile: try another one.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The process has been reaped, so the destructor must not signal this number again. The
        // join comes before the next attempt because assigning to a joinable std::thread ends the
        // program.
        d->pid_ = -1;
        if (d->reader_.joinable()) d->reader_.join();
    }
    ADD_FAILURE() << "sshd did not start: " << d->log();
    return nullptr;
}

void Sshd::reader() {
    std::array<char, 4096> buf;
    for (;;) {
        const ssize_t n = ::read(err_fd_, buf.data(), buf.size());
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        log_.append(buf.data(), static_cast<std::size_t>(n));
        cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    ::close(err_fd_);
    // Set under the lock, as start() reads -1 as the sign that no more log will come.
    err_fd_ = -1;
    cv_.notify_all();
}

Sshd::~Sshd() {
    if (pid_ > 0) {
        // The children go first: once the listener has exited they get another parent and can't be
        // found from pid_. One left alive with the pipe open would also keep the join below
        // waiting. SIGKILL ends even processes stopped by freeze_connections.
        for (pid_t p : descendants(pid_)) ::kill(p, SIGKILL);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

std::string Sshd::host_key_fingerprint() const {
    const std::string out = command_output("ssh-keygen -l -E sha256 -f " + quote((dir() / "host_key.pub").string()));
    // "256 SHA256:xxxx comment (ED25519)"
    std::istringstream in(out);
    // The second word is the fingerprint; it stays empty when ssh-keygen prints nothing.
    std::string bits, fp;
    in >> bits >> fp;
    return fp;
}

void Sshd::authorize(const fs::path& public_key) const {
    std::ifstream in(public_key);
    std::stringstream key;
    key << in.rdbuf();
    // Appends, so keys authorized earlier stay valid.
    std::ofstream(dir() / "authorized_keys", std::ios::app) << key.str();
}

void Sshd::kill_connections() const {
    for (pid_t p : descendants(pid_)) ::kill(p, SIGKILL);
}

std::size_t Sshd::connection_processes() const { return descendants(pid_).size(); }

bool Sshd::runs(const std::string& name) const {
    for (pid_t p : descendants(pid_)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string c;
        // Linux cuts comm to 15 characters, so a longer name never matches.
        if (std::getline(comm, c) && c == name) return true;
    }
    return false;
}

void Sshd::freeze_connections(bool frozen) const {
    // The kernel keeps a stopped process's sockets open, so the other side sees silence rather
    // than a closed connection.
    for (pid_t p : descendants(pid_)) ::kill(p, frozen ? SIGSTOP : SIGCONT);
}

std::string Sshd::log() const {
    std::lock_guard lock(mu_);
    return log_;
}

namespace {
// As a static object it is destroyed at normal exit, which removes the account and its home. The
// user name is a fixed prefix and hex digits, so it needs no quoting.
struct AccountHolder {
    std::optional<TestAccount> account;
    ~AccountHolder() {
        if (account)
            run_command("userdel -f " + account->user + " >/dev/null 2>&1; rm -rf " + quote(account->home.string()));
    }
};
}  // namespace

const TestAccount* TestAccount::get() {
    static AccountHolder holder;
    static std::once_flag once;
    // The attempt is made once per process; after a failure later calls return null without trying
    // again.
    std::call_once(once, [] {
        if (::geteuid() != 0) return;
        TestAccount a;
        a.user = "morvt" + random_hex(8);
        a.password = random_hex(24);
        a.home = fs::temp_directory_path() / ("morvalen-home-" + a.user);
        if (run_command("useradd -M -d " + quote(a.home.string()) + " -s /bin/bash " + a.user + " >/dev/null 2>&1") !=
            0)
            return;
        // Its login shell reads only these start-up files, whatever the machine's homes hold.
        write_shell_startup_files(a.home);
        // The files were just written by root, so they are handed to the account that will use
        // them.
        run_command("chown -R " + a.user + " " + quote(a.home.string()));
        if (run_command("echo " + quote(a.user + ":" + a.password) + " | chpasswd") != 0) return;
        holder.account = std::move(a);
    });
    return holder.account ? &*holder.account : nullptr;
}

}  // namespace morvalen::testing
