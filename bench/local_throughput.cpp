// Output throughput of a local session: a cat of a large file through the
// session to the event sink, against the same cat under script(1), a plain
// pseudo-terminal reader. Prints MB/s of both, the ratio and the peak memory.
//
//   bench_local_throughput [MiB] [rounds]    (default 256 MiB, 3 rounds)
//
// The two runs alternate and the medians are compared, so that a busy machine
// weighs on both alike.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <vector>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "base/app.hpp"
#include "base/event_sink.hpp"

using namespace morvalen;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the bytes of "ssh-data" payloads from the base64 length alone.
class CountingSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        if (event == "ssh-data") {
            // The last field of the payload has to be b64, as its length is worked out from the
            // payload's end. For {"b64":"QQ=="}, 14 characters long, start is 1 and len is 14 - 8
            // - 2 = 4, with two padding signs, so 4 / 4 * 3 - 2 = 1 byte is counted.
            const auto start = payload.find("\"b64\":\"");
            const auto len = payload.size() - (start + 7) - 2;  // the closing quote and brace
            std::size_t pad = 0;
            if (len >= 1 && payload[start + 7 + len - 1] == '=') ++pad;
            if (len >= 2 && payload[start + 7 + len - 2] == '=') ++pad;
            bytes_ += len / 4 * 3 - pad;
            ++events_;
        } else if (event == "ssh-closed") {
            // Set under the lock, so that wait_closed cannot miss the change between testing the
            // flag and going to sleep.
            std::lock_guard lock(mu_);
            closed_ = true;
            cv_.notify_all();
        }
    }
    void wait_closed() {
        std::unique_lock lock(mu_);
        // Returns at once when the session has already closed, as a short one may before the
        // caller gets here.
        cv_.wait(lock, [&] { return closed_; });
    }
    void reset() {
        // Has to run before the next session starts: a closed_ left over from the last one would
        // end the next wait_closed at once.
        bytes_ = events_ = 0;
        closed_ = false;
    }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t events() const { return events_; }

private:
    std::atomic<std::uint64_t> bytes_{0}, events_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

// Writes whole 1 MiB blocks, so a size between two blocks is rounded up; size 0 leaves an empty
// file.
void write_file(const fs::path& path, std::uint64_t size) {
    std::string line;
    for (int i = 0; i < 79; ++i) line.push_back(static_cast<char>('!' + i % 90));
    line.push_back('\n');
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    // 80-byte lines do not divide 1 MiB: 13,108 of them make 1,048,640 bytes, and the cut drops
    // 64. Each block thus ends in 16 characters without a newline, which run on into the next
    // block.
    block.resize(1u << 20);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // On Linux this is in KiB and a high-water mark that never falls, so the small run must be
    // read before any large one. Child processes such as script are not in it.
    return ru.ru_maxrss;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double run_session(Dispatcher& d, CountingSink& sink, const fs::path& file) {
    sink.reset();
    std::mutex mu;
    std::condition_variable cv;
    std::string id;
    bool replied = false;
    const auto t0 = Clock::now();
    // With exec, cat takes the shell's place, so the session ends as soon as the file is out.
    json params = {{"shell", "/bin/sh"}, {"startup", "exec cat '" + file.string() + "'"}};
    // The callback holds references to this function's locals, so run_session may not return
    // before it has run; the wait on replied sees to that.
    d.call("local_connect", {{"params", params}}, [&](Result<json> r) {
        std::lock_guard lock(mu);
        if (!r) {
            std::fprintf(stderr, "local_connect: %s\n", r.error().text.c_str());
            std::exit(1);
        }
        id = r->get<std::string>();
        replied = true;
        cv.notify_all();
    });
    sink.wait_closed();
    // The clock stops at the close event, before the wait for the reply and the disconnect.
    const double secs = seconds_since(t0);
    {
        std::unique_lock lock(mu);
        // The close event may overtake the reply, and id is not set until the reply is in.
        cv.wait(lock, [&] { return replied; });
    }
    d.call("ssh_disconnect", {{"sessionId", id}}, [](Result<json>) {});
    return secs;
}

double run_script(const fs::path& file) {
    const std::string cmd = "script -qfc \"cat '" + file.string() + "'\" /dev/null < /dev/null > /dev/null";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "script failed\n");
        std::exit(1);
    }
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const auto dir = fs::temp_directory_path() / ("morvalen-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto small = dir / "small", large = dir / "large";
    write_file(small, 16ull << 20);
    write_file(large, mib << 20);

    // The sink and the pool are declared before the app that points to them, so they are destroyed
    // after it.
    CountingSink sink;
    TaskPool pool;
    App app;
    app.events = &sink;
    app.pool = &pool;
    app_setup(app);
    Dispatcher d(app);

    // The small run warms up the session code and sets the memory baseline; its time is dropped.
    run_session(d, sink, small);
    const long rss_small = peak_rss_kib();
    std::vector<double> ours_runs, theirs_runs;
    for (int i = 0; i < rounds; ++i) {
        ours_runs.push_back(run_session(d, sink, large));
        theirs_runs.push_back(run_script(large));
    }
    const long rss_large = peak_rss_kib();
    // Each run resets the sink, so these counts are of the last session alone.
    const auto bytes = sink.bytes(), events = sink.events();
    // Takes a copy, so the runs stay in round order for the lines printed below. An even count
    // gives the upper middle value: index 2 of 4.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ours = median(ours_runs), theirs = median(theirs_runs);
    const double size_mb = static_cast<double>(mib << 20) / 1e6;
    for (int i = 0; i < rounds; ++i)
        std::printf("round %d: session %.1f MB/s, script %.1f MB/s\n", i + 1, size_mb / ours_runs[i],
                    size_mb / theirs_runs[i]);

    std::printf("file: %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("local session (median): %.1f MB/s (%.2f s; last run %llu bytes in %llu events)\n", size_mb / ours,
                ours, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(events));
    std::printf("script -qfc (median):   %.1f MB/s (%.2f s)\n", size_mb / theirs, theirs);
    // Both move the same size, so the speed ratio is the inverse ratio of times: 2 s for the
    // session against 1 s for script gives 0.50.
    std::printf("ratio (session / script): %.2f\n", theirs / ours);
    std::printf("peak RSS: %ld KiB after 16 MiB, %ld KiB after %d x %llu MiB\n", rss_small, rss_large, rounds,
                static_cast<unsigned long long>(mib));
    fs::remove_all(dir);
}
