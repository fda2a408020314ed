/*
 * Lets the Windows tests drive a helper on the Unix side of the build machine over one loopback
 * connection. Hosts::get reads the port and a token from a file, connects and sends the token.
 * Each later request is one line of text sent through ask, and its answer is one line beginning
 * with ok on success. Test folders, sshd instances, keys and account data are all obtained this
 * way, and an sshd is stopped when its RemoteSshd is destroyed. TempDir stands apart and makes its
 * folder on the Windows side.
 */
#include "hosts.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/windows/sockets.hpp"
#include "platform/windows/text.hpp"
#include "support/sshd.hpp"

namespace morvalen::testing {
namespace {

// All requests share one connection and one receive buffer, so only one may be under way at a
// time.
std::mutex host_mu;

std::optional<std::string> env(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    // 0 means unset or empty. When the buffer is too small, the call returns the size it needs, so
    // 4096 or more means that nothing usable was copied.
    if (n == 0 || n >= 4096) return std::nullopt;
    return platform::windows::to_utf8(std::wstring_view(buf, n));
}

}  // namespace

std::filesystem::path win_path(const std::string& unix_path) {
    // Wine maps the Unix root to drive Z:, so /tmp/k becomes Z:\tmp\k.
    std::wstring w = L"Z:" + platform::windows::to_wide(unix_path);
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

Hosts* Hosts::get() {
    // Set up once, on first use, even with several threads. A failure is remembered too: later
    // calls return null without another attempt.
    static Hosts* hosts = []() -> Hosts* {
        const auto file = env(L"MORVALEN_TEST_HOSTS");
        if (!file || !platform::windows::winsock_ready()) return nullptr;
        std::ifstream in(win_path(*file));
        int port = 0;
        std::string token;
        if (!(in >> port >> token)) return nullptr;
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
        token += "\n";
        ::send(s, token.data(), static_cast<int>(token.size()), 0);
        // Kept until the process ends, so destructors that run late can still send their stop
        // request.
        auto* h = new Hosts;
        h->socket_ = s;
        return h;
    }();
    return hosts;
}

std::optional<std::string> Hosts::ask(const std::string& request) {
    // Held from sending to receiving. Otherwise two threads could pick up each other's answers, as
    // nothing in a line says which request it belongs to.
    std::lock_guard lock(host_mu);
    const std::string line = request + "\n";
    const SOCKET s = static_cast<SOCKET>(socket_);
    if (::send(s, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) return std::nullopt;
    std::size_t eol;
    // One recv may bring part of a line or more than one. Reading goes on until a line is
    // complete, and what follows it stays in buffer_ for the next call.
    while ((eol = buffer_.find('\n')) == std::string::npos) {
        char chunk[4096];
        const int n = ::recv(s, chunk, sizeof chunk, 0);
        // 0 means the other side closed the connection, a negative value an error.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string answer = buffer_.substr(0, eol);
    buffer_.erase(0, eol + 1);
    if (answer.rfind("ok", 0) != 0) {
        ADD_FAILURE() << request << ": " << answer;
        return std::nullopt;
    }
    // Cuts off ok and the space after it: "ok 3 40022" gives "3 40022", and a bare ok gives an
    // empty string.
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

std::optional<HostDir> host_dir() {
    auto* h = Hosts::get();
    if (!h) return std::nullopt;
    auto a = h->ask("tempdir");
    if (!a) return std::nullopt;
    return HostDir{*a};
}

std::unique_ptr<RemoteSshd> RemoteSshd::start() {
    auto* h = Hosts::get();
    if (!h) return nullptr;
    auto a = h->ask("start");
    if (!a) return nullptr;
    // The answer holds two numbers, the instance and its port. The first one names this sshd in
    // each later request.
    std::istringstream in(*a);
    std::unique_ptr<RemoteSshd> d(new RemoteSshd);
    in >> d->n_ >> d->port_;
    return d;
}

// No null check is needed, since an instance only comes from start, which had a connection, and
// that connection is never deleted.
RemoteSshd::~RemoteSshd() { (void)Hosts::get()->ask("stop " + std::to_string(n_)); }

std::string RemoteSshd::fingerprint() const {
    return Hosts::get()->ask("fingerprint " + std::to_string(n_)).value_or("");
}

void RemoteSshd::authorize(const std::string& unix_public_key) const {
    (void)Hosts::get()->ask("authorize " + std::to_string(n_) + " " + unix_public_key);
}

void RemoteSshd::kill_connections() const { (void)Hosts::get()->ask("kill " + std::to_string(n_)); }

bool host_keygen(const std::string& unix_path, const std::string& type, const std::string& passphrase,
                 const std::string& format) {
    // The fields are separated by single spaces without quoting. The passphrase comes last and is
    // left out when empty, so no stray space is sent.
    return Hosts::get()
        ->ask("keygen " + unix_path + " " + type + " " + format + (passphrase.empty() ? "" : " " + passphrase))
        .has_value();
}

std::optional<HostAccount> host_account() {
    auto a = Hosts::get()->ask("account");
    if (!a) return std::nullopt;
    std::istringstream in(*a);
    HostAccount acc;
    in >> acc.user >> acc.password;
    // A dash in place of the user name means that there is no account to log in with.
    if (acc.user == "-") return std::nullopt;
    return acc;
}

std::string host_login_user() { return Hosts::get()->ask("user").value_or(""); }

// The folder the shared tests make their files in, on the Windows side.
TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    for (int attempt = 0;; ++attempt) {
        wchar_t name[64];
        // Tick count and attempt in hex: 123456 at the first attempt gives
        // morvalen-test-0001e2400000.
        swprintf(name, 64, L"morvalen-test-%08lx%04x", GetTickCount(), attempt);
        const fs::path p = fs::path(std::wstring(base, n)) / name;
        // Creating the folder is also the test whether the name is free, so two processes cannot
        // both get the same one.
        if (CreateDirectoryW(p.c_str(), nullptr)) {
            path_ = p;
            return;
        }
        // Only a name already taken is worth another attempt. Other errors would repeat forever,
        // so they end the loop.
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectoryW failed");
    }
}

TempDir::~TempDir() {
    // A destructor must not throw, so a folder that cannot be removed is left behind without an
    // error.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace morvalen::testing
