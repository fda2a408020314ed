// SFTP transfer benchmark: upload and download of one file through our client and
// through OpenSSH's sftp, against the same sshd with the same cipher, in alternating
// rounds. Both sides include their connection set-up and their local file I/O.
// Also prints how far our process's resident set grew during each transfer. Our
// upload to a new name ends as sftp's put does; over an existing file it ends with
// fsync before the rename where the server offers it: the row "replace" times it
// against sftp's put -f over an existing file, which flushes the same way.
//
//   bench_sftp [rounds] [MiB ...] [upload|download]
//   default: 3 rounds of 256 and 1024 MiB, both directions
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "base/app.hpp"
#include "sftp/open.hpp"
#include "sftp/transfer.hpp"
#include "support/sshd.hpp"

using namespace morvalen;
using namespace morvalen::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCipher = "chacha20-poly1305@openssh.com";

template <class F>
double seconds(F f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0 && line[std::string_view(key).size()] == ':')
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Resets the peak resident set to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void make_source(const fs::path& path, std::size_t size) {
    std::vector<std::uint64_t> block((1 << 20) / 8);
    std::mt19937_64 rng(1);
    for (auto& w : block) w = rng();
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0, i = 0; done < size; done += 1 << 20, ++i) {
        block[i % block.size()] ^= i * 0x9E3779B97F4A7C15ull;  // no two blocks alike
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::size_t>(1 << 20, size - done)));
    }
}

// User and system time of this process, or of the children it has waited for.
double cpu_seconds(bool self) {
    rusage u{};
    ::getrusage(self ? RUSAGE_SELF : RUSAGE_CHILDREN, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// User and system time of the server's connection processes that have ended: the
// times the listener (this process's sshd child) has collected from its children.
double server_seconds() {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.substr(line.find('(') + 1, close - line.find('(') - 1) != "sshd")
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
        // From the state on: ppid is the 2nd field, cutime and cstime the 14th and 15th.
        if (f.size() < 15 || std::stol(f[1]) != ::getpid()) continue;
        return static_cast<double>(std::stol(f[13]) + std::stol(f[14])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

struct Figures {
    std::vector<double> ours, theirs, ours_cpu, theirs_cpu, ours_server, theirs_server;
    long rss_growth_kib = 0;  // the largest of our transfers
    bool complete = true;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<std::size_t> sizes_mib;
    bool up_too = true, down_too = true;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "upload") down_too = false;
        else if (a == "download") up_too = false;
        else sizes_mib.push_back(static_cast<std::size_t>(std::atol(argv[i])));
    }
    if (sizes_mib.empty()) sizes_mib = {256, 1024};
    if (rounds < 1) rounds = 1;

    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    fs::create_directories(home.path() / ".config");
    const fs::path remote = home.path() / "remote";
    fs::create_directories(remote);

    SshdOptions o;
    o.extra_config = "ForceCommand internal-sftp -d " + remote.string() + "\nCiphers " + kCipher;
    auto sshd = Sshd::start(o);
    if (!sshd) return 1;
    const fs::path key = home.path() / "id";
    make_key(key, "ed25519");
    sshd->authorize(key.string() + ".pub");
    const std::string user = command_output("id -un").substr(0, command_output("id -un").find('\n'));

    TaskPool pool;
    App app;
    app.pool = &pool;
    ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = sshd->port();
    p.user = user;
    p.auth = "key";
    p.key_path = key.string();
    // Connection set-up, the SFTP start-up and the transfer, as one sftp run does them.
    auto ours = [&](auto transfer) {
        auto opened = sftp::open_sftp_session(app, p);
        if (!opened) {
            std::fprintf(stderr, "connect: %s\n", opened.error().text.c_str());
            return false;
        }
        auto r = transfer(*opened->conn);
        if (!r) std::fprintf(stderr, "transfer: %s\n", r.error().text.c_str());
        return r.ok();
    };
    const std::string ssh_opts = "-q -i '" + key.string() + "' -P " + std::to_string(sshd->port()) +
                                 " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes" +
                                 " -o Ciphers=" + kCipher + " ";
    const auto theirs = [&](const std::string& line) {
        const fs::path b = home.path() / "batch";
        std::ofstream(b) << line << "\n";
        return run_command("sftp " + ssh_opts + "-b '" + b.string() + "' " + user + "@127.0.0.1 >/dev/null") == 0;
    };
    const auto same = [](const fs::path& a, const fs::path& b) {
        return run_command("cmp -s '" + a.string() + "' '" + b.string() + "'") == 0;
    };

    std::printf("SFTP over loopback, cipher %s, %d alternating rounds; set-up included on both sides\n", kCipher,
                rounds);
    std::printf("%9s %-9s %10s %10s %7s %10s %10s %12s %12s %15s\n", "size", "direction", "ours MB/s", "sftp MB/s",
                "ratio", "ours CPU s", "sftp CPU s", "server (ours)", "server (sftp)", "our RSS growth");
    for (const std::size_t mib : sizes_mib) {
        const std::size_t size = mib << 20;
        const fs::path source = home.path() / "source.bin";
        make_source(source, size);
        // Downloads read a copy made beside the server's files, so either direction runs alone.
        const fs::path remote_source = remote / "source.bin";
        if (down_too) fs::copy_file(source, remote_source, fs::copy_options::overwrite_existing);
        const fs::path up_ours = remote / "ours.bin", up_theirs = remote / "theirs.bin";
        const fs::path down_ours = home.path() / "ours.down", down_theirs = home.path() / "theirs.down";
        Figures up, down, synced;
        // Wall and processor time of one transfer; ours runs in this process, theirs
        // in the sftp and ssh processes it waits for.
        const auto timed = [&](Figures& f, bool in_process, auto transfer) {
            const double cpu0 = cpu_seconds(in_process), server0 = server_seconds();
            const double wall = seconds(transfer);
            (in_process ? f.ours : f.theirs).push_back(wall);
            (in_process ? f.ours_cpu : f.theirs_cpu).push_back(cpu_seconds(in_process) - cpu0);
            // The server's side counts once its connection processes have ended.
            for (int i = 0; i < 500 && sshd->connection_processes() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            (in_process ? f.ours_server : f.theirs_server).push_back(server_seconds() - server0);
        };
        for (int round = 0; round < rounds; ++round) {
            const auto run_ours = [&] {
                if (up_too) {
                    reset_peak();
                    const long base = status_kib("VmRSS");
                    timed(up, true, [&] {
                        up.complete &= ours([&](sftp::SftpConnection& c) {
                            return sftp::upload_file(c, source.string(), up_ours.string());
                        });
                    });
                    up.rss_growth_kib = std::max(up.rss_growth_kib, status_kib("VmHWM") - base);
                    up.complete &= same(source, up_ours);
                    // Again over the file now there.
                    timed(synced, true, [&] {
                        synced.complete &= ours([&](sftp::SftpConnection& c) {
                            return sftp::upload_file(c, source.string(), up_ours.string());
                        });
                    });
                    synced.complete &= same(source, up_ours);
                }
                if (down_too) {
                    reset_peak();
                    const long base = status_kib("VmRSS");
                    timed(down, true, [&] {
                        down.complete &= ours([&](sftp::SftpConnection& c) {
                            return sftp::download_file(c, remote_source.string(), down_ours.string());
                        });
                    });
                    down.rss_growth_kib = std::max(down.rss_growth_kib, status_kib("VmHWM") - base);
                    down.complete &= same(source, down_ours);
                }
            };
            const auto run_theirs = [&] {
                if (up_too) {
                    timed(up, false,
                          [&] { up.complete &= theirs("put '" + source.string() + "' '" + up_theirs.string() + "'"); });
                    up.complete &= same(source, up_theirs);
                    // Again over the file now there, flushed at the end.
                    timed(synced, false, [&] {
                        synced.complete &= theirs("put -f '" + source.string() + "' '" + up_theirs.string() + "'");
                    });
                    synced.complete &= same(source, up_theirs);
                }
                if (down_too) {
                    timed(down, false, [&] {
                        down.complete &= theirs("get '" + remote_source.string() + "' '" + down_theirs.string() + "'");
                    });
                    down.complete &= same(source, down_theirs);
                }
            };
            if (round % 2 == 0) run_ours(), run_theirs();
            else run_theirs(), run_ours();
            for (const auto& f : {up_ours, up_theirs, down_ours, down_theirs}) fs::remove(f);
        }
        synced.rss_growth_kib = up.rss_growth_kib;
        for (auto [name, f] :
             {std::pair<const char*, Figures*>{"upload", &up}, {"replace", &synced}, {"download", &down}}) {
            if (f->ours.empty()) continue;
            const double o_rate = size / 1e6 / median(f->ours), t_rate = size / 1e6 / median(f->theirs);
            std::printf("%5zu MiB %-9s %10.1f %10.1f %6.2fx %10.2f %10.2f %13.2f %13.2f %11.1f MiB%s\n", mib, name,
                        o_rate, t_rate, o_rate / t_rate, median(f->ours_cpu), median(f->theirs_cpu),
                        median(f->ours_server), median(f->theirs_server), f->rss_growth_kib / 1024.0,
                        f->complete ? "" : "  (INCOMPLETE OR DIFFERENT)");
        }
        fs::remove(source);
        fs::remove(remote_source);
    }
    std::printf(
        "(medians of the rounds; CPU: user and system seconds of the client's processes, and of the server's\n"
        " for that client's connection; RSS growth: peak resident set during the transfer less the one before it)\n");
    return 0;
}
