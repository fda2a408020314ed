// SSH session benchmark against OpenSSH's client on the same sshd: output
// throughput through a pty, keystroke echo round trip, and connection set-up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "base/app.hpp"
#include "base/base64.hpp"
#include "base/json_read.hpp"
#include "support/sshd.hpp"

using namespace morvalen;
using namespace morvalen::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Counts output bytes without keeping them; remembers when the session ended.
class CountingSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        // One lock covers every field, so a predicate in wait sees the count, the time and the
        // text of the same event.
        std::lock_guard lock(mu_);
        if (event == "ssh-closed") {
            closed_ = true;
        } else {
            // Whatever is not ssh-closed is counted as output. Base64 has no quote character, so
            // the next quote ends the field.
            const auto at = payload.find("\"b64\":\"") + 7;
            const auto end = payload.find('"', at);
            // Four characters stand for three bytes, less one for each padding sign: "QUI=" gives
            // 3 - 1 = 2.
            std::size_t n = (end - at) / 4 * 3;
            if (end - at >= 1 && payload[end - 1] == '=') --n;
            if (end - at >= 2 && payload[end - 2] == '=') --n;
            bytes_ += n;
            // A default time point means that no output has come yet, so only the first event
            // after a reset is stamped.
            if (first_ == Clock::time_point{}) first_ = Clock::now();
            last_text_ = payload.substr(at, end - at);
        }
        cv_.notify_all();
    }
    // The predicate runs with mu_ held, so it may read the fields but must not call reset or wait,
    // which would lock it again.
    template <class P>
    void wait(P pred) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return pred(*this); });
    }
    void reset() {
        std::lock_guard lock(mu_);
        bytes_ = 0;
        closed_ = false;
        first_ = {};
    }
    std::size_t bytes_ = 0;
    bool closed_ = false;
    Clock::time_point first_{};
    std::string last_text_;

private:
    std::mutex mu_;
    std::condition_variable cv_;
};

// Member order matters: the sink and the pool outlive the app that points to them, and the
// dispatcher, which is bound to the app, goes first.
struct Harness {
    CountingSink sink;
    TaskPool pool;
    App app;
    Dispatcher dispatcher{app};
    Harness() {
        app.events = &sink;
        app.pool = &pool;
        app_setup(app);
    }
    // Turns the callback into a blocking call. The callback refers to locals here, which stay
    // alive because the function returns only once out is filled.
    Result<json> call(std::string_view name, json args) {
        std::mutex mu;
        std::condition_variable cv;
        // Empty means no reply yet; an error reply fills it too, so a failed call also ends the
        // wait.
        std::optional<Result<json>> out;
        dispatcher.call(name, std::move(args), [&](Result<json> r) {
            std::lock_guard lock(mu);
            out.emplace(std::move(r));
            // Notified with the lock held, so the waiter cannot return and destroy cv in the
            // middle of the call.
            cv.notify_all();
        });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return out.has_value(); });
        return std::move(*out);
    }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs ssh with args; stdout to /dev/null. Wall time.
double time_ssh(const std::string& args) {
    // The time spans the whole process: its start, the connection, the command and the exit. A
    // failing ssh is reported, but its time is still returned.
    const auto t0 = Clock::now();
    const int rc = std::system(("ssh " + args + " >/dev/null 2>&1 </dev/null").c_str());
    if (rc != 0) std::fprintf(stderr, "ssh exited with %d\n", rc);
    return seconds(Clock::now() - t0);
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    // The index is rounded down: of 5 values the median is index 2, of 1,000 values the p99 is
    // index 989. At least one value is needed.
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    auto sshd = Sshd::start();
    if (!sshd) return 1;
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    const auto key = home.path() / "id";
    make_key(key, "ed25519");
    sshd->authorize(key.string() + ".pub");
    // Logs in as the test account where there is one, otherwise as the current user.
    const auto* account = TestAccount::get();
    const std::string user = account ? account->user
                                     : command_output("id -un").substr(0, command_output("id -un").find('\n'));

    constexpr std::size_t kSize = 256u << 20;
    // Made readable to all below, since the session may run under another account than this
    // process.
    const auto file = sshd->dir() / "payload";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, 'x');
        // The payload has no newlines, so the terminal's newline conversion adds no bytes to it.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    ::chmod(file.c_str(), 0644);

    // -tt forces a pty although stdin is /dev/null, and BatchMode keeps ssh from stopping at a
    // prompt.
    const std::string ssh_args =
        "-tt -q -c chacha20-poly1305@openssh.com -o BatchMode=yes -o StrictHostKeyChecking=no "
        "-o UserKnownHostsFile=/dev/null -i " +
        key.string() + " -p " + std::to_string(sshd->port()) + " " + user + "@127.0.0.1";
    // Built only now, so that app_setup runs with HOME already pointing at the temporary
    // directory.
    Harness h;
    const json params = {
        {"host", "127.0.0.1"}, {"port", sshd->port()}, {"user", user}, {"auth", "key"}, {"keyPath", key.string()}};

    // Set-up: ssh_connect until the first shell output, against `ssh ... true`.
    std::vector<double> ours_setup, theirs_setup;
    for (int i = 0; i < 5; ++i) {
        h.sink.reset();
        const auto t0 = Clock::now();
        auto r = h.call("ssh_connect", {{"params", params}});
        if (!r) {
            std::fprintf(stderr, "connect failed: %s\n", r.error().text.c_str());
            return 1;
        }
        h.sink.wait([](auto& s) { return s.bytes_ > 0; });
        // Uses the time stamped as the output arrived, which leaves out the delay in waking this
        // thread.
        ours_setup.push_back(seconds(h.sink.first_ - t0));
        (void)h.call("ssh_disconnect", {{"sessionId", *r}});
        // The session must be closed before ssh is timed, so that its teardown does not weigh on
        // ssh, and before the next reset, so that a late event does not count for the next round.
        h.sink.wait([](auto& s) { return s.closed_; });
        theirs_setup.push_back(time_ssh(ssh_args + " true"));
    }

    // Throughput: the file through the session's pty to the event sink.
    h.sink.reset();
    auto id = h.call("ssh_connect", {{"params", params}});
    // The shell's first output shows that set-up is over, so the clock below covers the transfer
    // alone.
    h.sink.wait([](auto& s) { return s.bytes_ > 0; });
    // The exit closes the session once cat is done, and that close is what stops the clock.
    const std::string cmd = "cat " + file.string() + "; exit\n";
    const auto t0 = Clock::now();
    (void)h.call("ssh_send", {{"sessionId", *id}, {"b64", base64_encode(cmd)}});
    h.sink.wait([&](auto& s) { return s.closed_; });
    const double ours_t = seconds(Clock::now() - t0);
    const double ours_rate = kSize / ours_t / 1e6;
    const double setup_true = percentile(theirs_setup, 0.5);
    // time_ssh includes the connection, so the median set-up is taken off to match our side: 3.0 s
    // in all less 0.2 s leaves 2.8 s, or 95.9 MB/s.
    const double theirs_t = time_ssh(ssh_args + " 'cat " + file.string() + "'") - setup_true;
    const double theirs_rate = kSize / theirs_t / 1e6;

    // Echo round trip: one byte, its echo back as an event, 1,000 times.
    std::vector<double> ours_rtt, theirs_rtt;
    {
        h.sink.reset();
        auto sid = h.call("ssh_connect", {{"params", params}});
        (void)h.call("ssh_send", {{"sessionId", *sid},
                                  {"b64", base64_encode(std::string("stty raw -echo; printf RE''ADY; exec cat\n"))}});
        // The terminal echoes the typed line with RE''ADY in it, which does not match; the shell
        // drops the quotes, so READY appears only once printf has run, after stty has turned echo
        // off.
        h.sink.wait([](auto& s) {
            return base64_decode(s.last_text_).ok() && [&] {
                auto b = *base64_decode(s.last_text_);
                return std::string(b.begin(), b.end()).find("READY") != std::string::npos;
            }();
        });
        for (int i = 0; i < 1000; ++i) {
            // The count before sending is the mark: one byte beyond it is the echo. "eA==" is a
            // single x, and the next is sent only after this one is back.
            const std::size_t before = h.sink.bytes_;
            const auto s0 = Clock::now();
            (void)h.call("ssh_send", {{"sessionId", *sid}, {"b64", "eA=="}});
            h.sink.wait([&](auto& s) { return s.bytes_ > before; });
            ours_rtt.push_back(seconds(Clock::now() - s0) * 1e3);
        }
        (void)h.call("ssh_disconnect", {{"sessionId", *sid}});
        h.sink.wait([](auto& s) { return s.closed_; });
    }
    {
        // in carries our bytes to ssh's stdin, out brings its stdout back.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            // The exec makes ssh take the shell's process, so the pid signalled at the end is ssh
            // itself.
            const std::string line = "exec ssh " + ssh_args + " 'stty raw -echo; printf READY; exec cat'";
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        std::string got;
        char buf[256];
        // READY may arrive split over several reads, so the text is gathered. The parent has
        // closed its copy of the write end, so a read returns 0 if ssh ends early.
        while (got.find("READY") == std::string::npos) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) return 1;
            got.append(buf, static_cast<std::size_t>(n));
        }
        for (int i = 0; i < 1000; ++i) {
            const auto s0 = Clock::now();
            // SIGPIPE is ignored from the start of main, so writing to an ssh that has gone fails
            // here instead of killing the benchmark.
            if (::write(in[1], "x", 1) != 1) return 1;
            if (::read(out[0], buf, 1) != 1) return 1;
            theirs_rtt.push_back(seconds(Clock::now() - s0) * 1e3);
        }
        ::close(in[1]);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
    }

    std::printf("throughput (256 MiB cat through a pty, chacha20-poly1305)\n");
    std::printf("  morvalen  %8.1f MB/s  (%.2f s)\n", ours_rate, ours_t);
    std::printf("  ssh -tt   %8.1f MB/s  (%.2f s without its set-up)\n", theirs_rate, theirs_t);
    // This ratio compares rates, so higher is better; the two further down compare times, so lower
    // is better.
    std::printf("  ratio     %8.2f (target >= 1.0)\n", ours_rate / theirs_rate);
    std::printf("echo round trip (1,000 single bytes)\n");
    std::printf("  morvalen  median %.3f ms  p99 %.3f ms\n", percentile(ours_rtt, 0.5), percentile(ours_rtt, 0.99));
    std::printf("  ssh -tt   median %.3f ms  p99 %.3f ms\n", percentile(theirs_rtt, 0.5), percentile(theirs_rtt, 0.99));
    std::printf("  ratio     median %.2f (target <= 1.2), p99 target < 2 ms\n",
                percentile(ours_rtt, 0.5) / percentile(theirs_rtt, 0.5));
    std::printf("connection set-up (median of 5)\n");
    std::printf("  morvalen  %.1f ms to the first shell output\n", percentile(ours_setup, 0.5) * 1e3);
    std::printf("  ssh true  %.1f ms\n", setup_true * 1e3);
    std::printf("  ratio     %.2f (target <= 1.0)\n", percentile(ours_setup, 0.5) / setup_true);
    return 0;
}
