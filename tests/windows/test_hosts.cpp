// The Linux side of the Windows tests: a program of the build machine that runs the
// test sshd (tests/support/sshd.*) for the test executable under wine, which cannot
// start Linux programs itself. It answers one request per line on a 127.0.0.1 port;
// the first line of every connection must be the token it wrote, with the port, to
// the file named by its argument. It ends when its standard input does.
//   start                  -> ok N PORT DIR     (a new sshd; DIR its folder)
//   stop N | kill N        -> ok                (the sshd; or its connections only)
//   fingerprint N          -> ok SHA256:...
//   authorize N PUBKEY     -> ok
//   keygen PATH TYPE FORMAT [PASSPHRASE] -> ok   (FORMAT: openssh, pem or pkcs8)
//   tempdir                -> ok DIR            (removed at the end, open to the test account)
//   account                -> ok USER PASSWORD | ok - -
//   user                   -> ok USER           (the account when there is one)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sshd.hpp"

using namespace morvalen::testing;

namespace {

std::map<int, std::unique_ptr<Sshd>> servers;
std::vector<std::unique_ptr<TempDir>> dirs;
int next_id = 1;

std::string current_user() {
    std::string u = command_output("id -un");
    return u.substr(0, u.find('\n'));
}

std::string answer(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    auto server = [&]() -> Sshd* {
        int n = 0;
        in >> n;
        auto it = servers.find(n);
        return it == servers.end() ? nullptr : it->second.get();
    };
    if (verb == "start") {
        auto d = Sshd::start();
        if (!d) return "error sshd did not start";
        const int n = next_id++;
        std::string out = "ok " + std::to_string(n) + " " + std::to_string(d->port()) + " " + d->dir().string();
        servers[n] = std::move(d);
        return out;
    }
    if (verb == "stop") {
        int n = 0;
        in >> n;
        servers.erase(n);
        return "ok";
    }
    if (verb == "kill") {
        if (auto* d = server()) d->kill_connections();
        return "ok";
    }
    if (verb == "fingerprint") {
        auto* d = server();
        return d ? "ok " + d->host_key_fingerprint() : "error no such server";
    }
    if (verb == "authorize") {
        auto* d = server();
        std::string path;
        in >> path;
        if (!d) return "error no such server";
        d->authorize(path);
        return "ok";
    }
    if (verb == "keygen") {
        std::string path, type, pem, pass;
        in >> path >> type >> pem >> pass;
        if (pem == "pkcs8") {
            std::string line = "ssh-keygen -q -t " + type + (type == "rsa" ? " -b 2048" : "") + " -m PKCS8 -N '" +
                               pass + "' -C test -f '" + path + "' </dev/null";
            if (run_command(line) != 0) return "error ssh-keygen failed";
        } else {
            make_key(path, type, pass, pem == "pem");
        }
        ::chmod(path.c_str(), 0600);
        return ::testing::Test::HasFailure() ? "error ssh-keygen failed" : "ok";
    }
    if (verb == "tempdir") {
        dirs.push_back(std::make_unique<TempDir>());
        ::chmod(dirs.back()->path().c_str(), 0777);
        return "ok " + dirs.back()->path().string();
    }
    if (verb == "account") {
        const auto* a = TestAccount::get();
        return a ? "ok " + a->user + " " + a->password : "ok - -";
    }
    if (verb == "user") {
        const auto* a = TestAccount::get();
        return "ok " + (a ? a->user : current_user());
    }
    return "error unknown request";
}

void serve(int fd, const std::string& token) {
    std::string buf;
    bool trusted = false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = buf.find('\n')) != std::string::npos;) {
            const std::string line = buf.substr(0, eol);
            buf.erase(0, eol + 1);
            if (!trusted) {
                if (line != token) return;
                trusted = true;
                continue;
            }
            const std::string out = answer(line) + "\n";
            if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: test_hosts FILE\n";
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("test_hosts: listen");
        return 1;
    }
    std::random_device rd;
    std::string token;
    for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[rd() % 16];
    {
        const std::string tmp = std::string(argv[1]) + ".new";
        std::ofstream(tmp) << ntohs(a.sin_port) << " " << token << "\n";
        ::chmod(tmp.c_str(), 0600);
        std::rename(tmp.c_str(), argv[1]);
    }
    // One connection at a time, in the order they come, until standard input ends.
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
        if (p[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve(fd, token);
            ::close(fd);
        }
    }
    servers.clear();
    dirs.clear();
    return 0;
}
