// Image paste benchmark: one image uploaded to a saved server through the image
// file road (upload_local_image, the path) and through the image bytes road
// (upload_image_bytes, the base64 text), in alternating rounds, against the same
// sshd. The bytes road also times the page's call text as the host reads it.
//
//   bench_paste [rounds] [MiB]     default: 3 rounds of a 64 MiB image
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json_read.hpp"
#include "ssh/ssh_fixture.hpp"

using namespace morvalen;
using namespace morvalen::testing;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Processor seconds of this thread, or of the whole process (its threads too).
double cpu_seconds(bool thread_only) {
    if (thread_only) {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
    }
    // Covers all threads of this process, but not its children, so the work of cmp stays out.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values; with no values it is 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to one round.
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 64;
    const std::size_t size = mib << 20;

    // HOME and XDG_CONFIG_HOME are pointed here before the config path is first asked for, which
    // keeps the run away from the user's own settings.
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    fs::create_directories(config::config_file_path()->parent_path());
    const fs::path remote = home.path() / "remote";
    fs::create_directories(remote);
    const std::string user = current_user();

    SshdOptions o;
    // Every login gets the SFTP server alone, started in the remote directory, whatever command
    // the client asks for.
    o.extra_config = "ForceCommand internal-sftp -d " + remote.string();
    auto sshd = Sshd::start(o);
    if (!sshd) return 1;
    const fs::path key = home.path() / "id";
    make_key(key, "ed25519");
    sshd->authorize(key.string() + ".pub");

    MemorySecrets secrets;
    TestApp t;
    t.app.secrets = &secrets;
    // Written once sshd runs, because the entry needs its port. The id "srv" is what both upload
    // calls pass as serverId. The temporary stream closes at the end of the statement, so the file
    // is complete before the first call.
    std::ofstream(*config::config_file_path())
        << "[[servers]]\nid = \"srv\"\nname = \"srv\"\nhost = \"127.0.0.1\"\nport = " << sshd->port() << "\nuser = \""
        << user << "\"\nauth = \"key\"\nkeyRef = \"" << key.string() << "\"\n";

    std::vector<std::uint8_t> image(size);
    // A fixed seed gives the same image on every run, and random bytes leave compression nothing
    // to gain.
    std::mt19937_64 rng(1);
    // Fills eight bytes at a time; size is a whole number of MiB, so no tail is left over.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t w = rng();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&w), 8, image.data() + i);
    }
    const fs::path file = home.path() / "shot.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));
    // The page's call as the host receives it.
    const std::string b64 = base64_encode(image);
    // Base64 makes the text a third longer than the image: 64 MiB, or 67,108,864 bytes, becomes
    // 89,478,488 characters inside the JSON.
    const std::string message = json{{"t", "token"},
                                     {"cmd", "upload_image_bytes"},
                                     {"args", {{"serverId", "srv"}, {"b64", b64}, {"ext", "png"}}}}
                                    .dump();

    std::vector<double> by_file, by_bytes, reading, by_file_cpu, by_bytes_cpu, reading_cpu;
    bool complete = true;
    // Runs after the clocks have stopped, so comparing costs neither road anything. The server
    // shares this machine's file system, so the uploaded path can be compared and removed
    // directly. One failure keeps complete false for the rest of the run.
    const auto check = [&](const CallResult& r) {
        if (!r.ok) {
            std::fprintf(stderr, "upload: %s\n", r.text.c_str());
            complete = false;
            return;
        }
        // A successful reply is a JSON string holding the path of the uploaded file.
        const auto path = json::parse(r.text).get<std::string>();
        complete &= run_command("cmp -s '" + path + "' '" + file.string() + "'") == 0;
        fs::remove(path);
    };
    const auto file_road = [&] {
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds(false);
        auto r = t.call("upload_local_image", {{"serverId", "srv"}, {"path", file.string()}});
        by_file.push_back(since(t0));
        by_file_cpu.push_back(cpu_seconds(false) - c0);
        check(r);
    };
    const auto bytes_road = [&] {
        const auto t0 = Clock::now();
        // c0 covers the whole process for the full road, r0 this thread alone for the parsing,
        // which runs here.
        const double c0 = cpu_seconds(false), r0 = cpu_seconds(true);
        bool too_deep = false;
        // Parsed afresh from the same message each round, so the arguments can be moved out below
        // without spoiling the next one.
        json msg = parse_json_within_depth(repair_json_text(message), too_deep);
        // The reading time is a part of the road's total, not an addition to it: t0 runs on until
        // the upload has returned.
        reading.push_back(since(t0));
        reading_cpu.push_back(cpu_seconds(true) - r0);
        auto r = t.call("upload_image_bytes", std::move(msg["args"]));
        by_bytes.push_back(since(t0));
        by_bytes_cpu.push_back(cpu_seconds(false) - c0);
        check(r);
    };
    for (int round = 0; round < rounds; ++round) {
        // The order swaps each round, so that neither road always runs second on a warmed-up
        // machine.
        if (round % 2 == 0) file_road(), bytes_road();
        else bytes_road(), file_road();
    }

    std::printf(
        "Image paste to a saved server over loopback, %zu MiB, %d alternating rounds; connection set-up included\n",
        mib, rounds);
    std::printf("%-34s %9s %9s %12s\n", "road", "seconds", "MB/s", "CPU seconds");
    const auto row = [&](const char* name, double s, double cpu) {
        // The rate counts image bytes on every row, also for the reading, whose text is longer: 64
        // MiB in 0.5 s is 134.2 MB/s.
        std::printf("%-34s %9.2f %9.1f %12.2f\n", name, s, size / 1e6 / s, cpu);
    };
    row("upload_local_image (file)", median(by_file), median(by_file_cpu));
    row("upload_image_bytes (base64 text)", median(by_bytes), median(by_bytes_cpu));
    row("  of which the host reads the call", median(reading), median(reading_cpu));
    // Above 1 means that the bytes road is the slower one.
    std::printf("bytes road / file road: %.2fx the time%s\n", median(by_bytes) / median(by_file),
                complete ? "" : "  (INCOMPLETE OR DIFFERENT)");
    std::printf(
        "(medians of the rounds; CPU: user and system seconds of this process, the server's not\n"
        " counted; for the reading, of the one thread that reads)\n");
    return 0;
}
