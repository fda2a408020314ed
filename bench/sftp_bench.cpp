// SFTP transfer benchmark: upload and download of one file through our client and
// through OpenSSH's sftp, against the same sshd with the same cipher, in alternating
// rounds. Both sides include their connection set-up and their local file I/O.
// Also prints how far our process's resident set grew during each transfer.
//
//   bench_sftp [rounds] [MiB ...]     default: 3 rounds of 256 and 1024 MiB
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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
        if (line.rfind(key, 0) == 0 && line[std::string_view(key).size()] == ':') return std::stol(line.substr(line.find(':') + 1));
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
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min<std::size_t>(1 << 20, size - done)));
    }
}

struct Figures {
    std::vector<double> ours, theirs;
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
    for (int i = 2; i < argc; ++i) sizes_mib.push_back(static_cast<std::size_t>(std::atol(argv[i])));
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

    std::printf("SFTP over loopback, cipher %s, %d alternating rounds; set-up included on both sides\n", kCipher, rounds);
    std::printf("%9s %-9s %12s %12s %7s %14s\n", "size", "direction", "ours MB/s", "sftp MB/s", "ratio", "our RSS growth");
    for (const std::size_t mib : sizes_mib) {
        const std::size_t size = mib << 20;
        const fs::path source = home.path() / "source.bin";
        make_source(source, size);
        const fs::path up_ours = remote / "ours.bin", up_theirs = remote / "theirs.bin";
        const fs::path down_ours = home.path() / "ours.down", down_theirs = home.path() / "theirs.down";
        Figures up, down;
        for (int round = 0; round < rounds; ++round) {
            const auto run_ours = [&] {
                reset_peak();
                const long base = status_kib("VmRSS");
                up.ours.push_back(seconds([&] {
                    up.complete &= ours([&](sftp::SftpConnection& c) { return sftp::upload_file(c, source.string(), up_ours.string()); });
                }));
                up.rss_growth_kib = std::max(up.rss_growth_kib, status_kib("VmHWM") - base);
                reset_peak();
                const long base2 = status_kib("VmRSS");
                down.ours.push_back(seconds([&] {
                    down.complete &= ours([&](sftp::SftpConnection& c) { return sftp::download_file(c, up_ours.string(), down_ours.string()); });
                }));
                down.rss_growth_kib = std::max(down.rss_growth_kib, status_kib("VmHWM") - base2);
                up.complete &= same(source, up_ours);
                down.complete &= same(source, down_ours);
            };
            const auto run_theirs = [&] {
                up.theirs.push_back(seconds([&] { up.complete &= theirs("put '" + source.string() + "' '" + up_theirs.string() + "'"); }));
                down.theirs.push_back(seconds([&] { down.complete &= theirs("get '" + up_theirs.string() + "' '" + down_theirs.string() + "'"); }));
                up.complete &= same(source, up_theirs);
                down.complete &= same(source, down_theirs);
            };
            if (round % 2 == 0) run_ours(), run_theirs();
            else run_theirs(), run_ours();
            for (const auto& f : {up_ours, up_theirs, down_ours, down_theirs}) fs::remove(f);
        }
        for (auto [name, f] : {std::pair<const char*, Figures*>{"upload", &up}, {"download", &down}}) {
            const double o_rate = size / 1e6 / median(f->ours), t_rate = size / 1e6 / median(f->theirs);
            std::printf("%5zu MiB %-9s %12.1f %12.1f %6.2fx %11.1f MiB%s\n", mib, name, o_rate, t_rate, o_rate / t_rate,
                        f->rss_growth_kib / 1024.0, f->complete ? "" : "  (INCOMPLETE OR DIFFERENT)");
        }
        fs::remove(source);
    }
    std::printf("(medians of the rounds; RSS growth: peak resident set during the transfer less the one before it)\n");
    return 0;
}
