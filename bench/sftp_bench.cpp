// SFTP transfer benchmark: upload and download of one 256 MiB file through our
// client and through OpenSSH's sftp, against the same sshd in one run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "lib/app.hpp"
#include "sftp/connection.hpp"
#include "sftp/local_file.hpp"
#include "sftp/open.hpp"
#include "support/sshd.hpp"

using namespace morvalen;
using namespace morvalen::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSize = 256u * 1024 * 1024;

double mb_per_s(Clock::duration d) { return kSize / 1e6 / std::chrono::duration<double>(d).count(); }

template <class F>
Clock::duration timed(F f) {
    const auto t0 = Clock::now();
    f();
    return Clock::now() - t0;
}

}  // namespace

int main() {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    fs::create_directories(home.path() / ".config");
    const fs::path remote = home.path() / "remote";
    fs::create_directories(remote);

    SshdOptions o;
    o.extra_config = "ForceCommand internal-sftp -d " + remote.string();
    auto sshd = Sshd::start(o);
    if (!sshd) return 1;
    const fs::path key = home.path() / "id";
    make_key(key, "ed25519");
    sshd->authorize(key.string() + ".pub");
    const std::string user = command_output("id -un").substr(0, command_output("id -un").find('\n'));

    const fs::path source = home.path() / "source.bin";
    {
        std::vector<char> block(1 << 20);
        std::mt19937_64 rng(1);
        for (auto& c : block) c = static_cast<char>(rng());
        std::ofstream out(source, std::ios::binary);
        for (std::size_t i = 0; i < kSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    TaskPool pool;
    App app;
    app.pool = &pool;
    ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = sshd->port();
    p.user = user;
    p.auth = "key";
    p.key_path = key.string();
    auto opened = sftp::open_sftp_session(app, p);
    if (!opened) {
        std::fprintf(stderr, "connect: %s\n", opened.error().text.c_str());
        return 1;
    }
    auto& c = *opened->conn;

    const auto ours_up = timed([&] {
        auto bytes = sftp::read_local_file(source.string());
        auto w = sftp::write_remote_file(c, (remote / "ours.bin").string(), *bytes);
        if (!w) std::fprintf(stderr, "upload: %s\n", w.error().text.c_str());
    });
    const auto ours_down = timed([&] {
        auto bytes = sftp::read_remote_file(c, (remote / "ours.bin").string());
        if (!bytes) std::fprintf(stderr, "download: %s\n", bytes.error().text.c_str());
        else (void)sftp::write_local_file((home.path() / "ours.down").string(), *bytes);
    });

    const std::string ssh_opts = "-q -i '" + key.string() + "' -P " + std::to_string(sshd->port()) +
                                 " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes ";
    const auto batch = [&](const std::string& line) {
        const fs::path b = home.path() / "batch";
        std::ofstream(b) << line << "\n";
        return "sftp " + ssh_opts + "-b '" + b.string() + "' " + user + "@127.0.0.1 >/dev/null";
    };
    const std::string put = batch("put '" + source.string() + "' '" + (remote / "theirs.bin").string() + "'");
    const auto theirs_up = timed([&] { run_command(put); });
    const std::string get = batch("get '" + (remote / "theirs.bin").string() + "' '" + (home.path() / "theirs.down").string() + "'");
    const auto theirs_down = timed([&] { run_command(get); });

    const bool same = fs::file_size(remote / "ours.bin") == kSize && fs::file_size(home.path() / "ours.down") == kSize &&
                      fs::file_size(remote / "theirs.bin") == kSize;
    std::printf("SFTP 256 MiB over loopback (files complete: %s)\n", same ? "yes" : "NO");
    std::printf("  upload:   ours %7.1f MB/s   OpenSSH sftp %7.1f MB/s   ratio %.2f\n", mb_per_s(ours_up),
                mb_per_s(theirs_up), mb_per_s(ours_up) / mb_per_s(theirs_up));
    std::printf("  download: ours %7.1f MB/s   OpenSSH sftp %7.1f MB/s   ratio %.2f\n", mb_per_s(ours_down),
                mb_per_s(theirs_down), mb_per_s(ours_down) / mb_per_s(theirs_down));
    std::printf("  (OpenSSH's figures include its connection set-up; ours exclude it)\n");
    return 0;
}
