// Large pastes through jump chains, floods of output read by a slow page, and
// servers that stop reading: no session thread ever waits on a socket, and input
// gets through whatever the output does.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <random>
#include <thread>

#include "session/output_flow.hpp"
#include "ssh_fixture.hpp"
#include "support/pace.hpp"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Polls pred every 10 ms until it holds; false at the deadline.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds t) {
    const auto end = Clock::now() + t;
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One busy process per core for the life of the object.
class Load {
public:
    Load() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// Stands for the page: it reads the output flow as the window host does, takes each
// call at `rate` bytes a second and acknowledges what it took once per call. It keeps
// what it took, in order, for the checks.
class SlowPage : public session::OutputReader {
public:
    SlowPage(session::OutputFlow& flow, double rate) : flow_(flow), rate_(rate), reader_([this] { read(); }) {
        flow_.attach(this);
    }
    ~SlowPage() override {
        flow_.attach(nullptr);
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        reader_.join();
    }

    void output_waiting() override {
        {
            std::lock_guard lock(mu_);
            waiting_ = true;
        }
        cv_.notify_all();
    }

    // Waits until what the page took contains needle (after position `from`).
    bool wait_drawn(const std::string& needle, std::size_t from, std::chrono::milliseconds t) {
        std::unique_lock lock(mu_);
        return drawn_cv_.wait_for(lock, t, [&] { return drawn_.find(needle, from) != std::string::npos; });
    }
    std::size_t drawn_size() {
        std::lock_guard lock(mu_);
        return drawn_.size();
    }
    std::vector<std::string> wait_closed(std::chrono::milliseconds t) {
        std::unique_lock lock(mu_);
        drawn_cv_.wait_for(lock, t, [&] { return !closes_.empty(); });
        return closes_;
    }

private:
    void read() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || waiting_; });
            if (stop_) return;
            waiting_ = false;
            lock.unlock();
            // One frame per call: its output parsed at the page's rate, then one
            // acknowledgement per session.
            while (auto call = flow_.take()) {
                std::map<std::string, std::size_t> acks;
                std::string text;
                std::vector<std::string> closes;
                for (const auto& item : call->items) {
                    if (item.closed) {
                        closes.push_back(*item.closed);
                        continue;
                    }
                    text.append(item.bytes.begin(), item.bytes.end());
                    acks[item.session] += item.bytes.size();
                }
                flow_.call_done(call->ticket);
                std::this_thread::sleep_for(std::chrono::duration<double>(text.size() / rate_) + 16ms);
                for (const auto& [id, n] : acks) flow_.acknowledge(id, n);
                std::lock_guard drawn(mu_);
                drawn_ += text;
                closes_.insert(closes_.end(), closes.begin(), closes.end());
                drawn_cv_.notify_all();
            }
            lock.lock();
        }
    }

    session::OutputFlow& flow_;
    const double rate_;
    std::mutex mu_;
    std::condition_variable cv_, drawn_cv_;
    bool waiting_ = false;
    std::string drawn_;
    std::vector<std::string> closes_;
    bool stop_ = false;
    std::thread reader_;
};

class FloodTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        target_ = Sshd::start();
        jump_ = Sshd::start();
        ASSERT_TRUE(target_ && jump_);
        key_ = key("id", "ed25519");
        target_->authorize(key_.string() + ".pub");
        jump_->authorize(key_.string() + ".pub");
        // j1 reaches the jump sshd through itself, so two jumps cost two sshd only.
        write_servers(server("j2", *jump_) + server("j1", *jump_, "j2"));
    }

    std::string server(const std::string& id, const Sshd& d, const std::string& jump = "") const {
        std::string s = "[[servers]]\nid = \"" + id + "\"\nname = \"" + id +
                        "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(d.port()) + "\nuser = \"" + login_user() +
                        "\"\nauth = \"key\"\nkeyRef = \"" + key_.string() + "\"\n";
        if (!jump.empty()) s += "jump = \"" + jump + "\"\n";
        return s + "\n";
    }

    json params(std::optional<std::string> jump = {}) const {
        json p = {{"host", "127.0.0.1"},
                  {"port", target_->port()},
                  {"user", login_user()},
                  {"auth", "key"},
                  {"keyPath", key_.string()}};
        if (jump) p["jumpServerId"] = *jump;
        return p;
    }

    std::string connect(json p) {
        auto r = test_app_.call("ssh_connect", {{"params", std::move(p)}});
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text).get<std::string>() : std::string();
    }
    void send(const std::string& id, std::string_view bytes) {
        auto r = test_app_.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(bytes)}});
        EXPECT_TRUE(r.ok) << r.text;
    }
    bool wait_output(const std::string& id, const std::string& needle, std::chrono::milliseconds t = 60s) {
        return test_app_.sink.wait_for(
            [&](const auto& ev) { return session_output(ev, id).find(needle) != std::string::npos; }, t);
    }
    std::vector<std::string> wait_closed(const std::string& id, std::chrono::milliseconds t = 60s) {
        test_app_.sink.wait_for([&](const auto& ev) { return !closed_reasons(ev, id).empty(); }, t);
        return closed_reasons(test_app_.sink.events(), id);
    }

    bool server_runs(const std::string& name) const { return target_->runs(name); }

    std::unique_ptr<Sshd> target_, jump_;
    fs::path key_;
    TempDir scratch_;
};

std::string random_text(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
    for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    return s;
}

TEST_F(FloodTest, PastesArriveWholeThroughZeroOneAndTwoJumps) {
    // The remote side checksums what it reads; the paste ends with a line of its own.
    const std::string sizes[] = {"1", "10", "64"};
    std::map<std::string, std::string> pastes;
    for (const auto& mb : sizes) pastes[mb] = random_text(std::stoul(mb) << 20, std::stoul(mb));
    const std::optional<std::string> jumps[] = {std::nullopt, "j2", "j1"};
    for (const auto& jump : jumps) {
        const auto id = connect(params(jump));
        ASSERT_FALSE(id.empty());
        for (const auto& mb : sizes) {
            SCOPED_TRACE("jump " + jump.value_or("none") + ", " + mb + " MB");
            const std::string& paste = pastes[mb];
            const fs::path local = home_.path() / "paste";
            std::ofstream(local, std::ios::binary) << paste;
            const std::string sum = command_output("md5sum < '" + local.string() + "'").substr(0, 32);
            const std::string ready = "READY-" + mb + "-" + jump.value_or("direct");
            send(id, "stty raw -echo; printf '%s-%s\\n' RE''ADY " + mb + "-" + jump.value_or("direct") + "; head -c " +
                         std::to_string(paste.size()) + " | md5sum; stty sane\n");
            ASSERT_TRUE(wait_output(id, ready));
            send(id, paste);
            EXPECT_TRUE(wait_output(id, sum, 120s)) << session_output(test_app_.sink.events(), id).substr(0, 400);
        }
        test_app_.call("ssh_disconnect", {{"sessionId", id}});
        EXPECT_EQ(wait_closed(id), std::vector<std::string>{"disconnected"});
    }
}

TEST_F(FloodTest, DisconnectBehindAPendingPasteThroughTwoJumpsIsImmediate) {
    const auto id = connect(params("j1"));
    ASSERT_FALSE(id.empty());
    // Nothing reads the paste: it stays pending in every hop's buffers.
    send(id, "stty raw -echo; sleep 600\n");
    ASSERT_TRUE(eventually([&] { return server_runs("sleep"); }, 60s));
    send(id, random_text(64 << 20, 3));
    std::this_thread::sleep_for(500ms);
    // Within a second on a quiet machine; the wait itself only ends a hang.
    const auto t = timed([&] {
        test_app_.call("ssh_disconnect", {{"sessionId", id}});
        EXPECT_EQ(wait_closed(id, 60s), std::vector<std::string>{"disconnected"});
    });
    EXPECT_LT(t.seconds, t.bound(1.0)) << "slowdown " << t.slowdown;
}

TEST_F(FloodTest, InterruptStopsAFloodReadByASlowPageUnderLoad) {
    // What an interrupted flood still shows before the prompt is what was in flight:
    // the output window and the channel's on the way, never the rest of the flood.
    // Times scale with the machine's slowdown, measured before, under and after the
    // test's own load, and the answer may first take what was in flight at the page's rate.
    constexpr double kPageRate = 4e6;
    constexpr std::size_t kInFlight = 2 * session::flow::kWindowMax;
    double busy = slowdown();
    struct Took {
        std::string name;
        double stopped, answered;
        std::size_t behind;
    };
    std::vector<Took> took;
    SlowPage page(*test_app_.app.output, kPageRate);
    auto load = std::make_unique<Load>();
    struct Case {
        std::string name, command, program;
    };
    const Case cases[] = {
        {"yes", "yes\n", "yes"},
        {"10 MB of random bytes",
         "f=" + scratch_.path().string() + "/rnd; head -c 10000000 /dev/urandom > $f; cat $f $f $f $f $f $f $f $f\n",
         "cat"},
    };
    fs::permissions(scratch_.path(), fs::perms::all);
    auto r = test_app_.call("ssh_connect", {{"params", params()}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto id = json::parse(r.text).get<std::string>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(id, c.command);
        ASSERT_TRUE(eventually([&] { return server_runs(c.program); }, 60s));
        std::this_thread::sleep_for(2s);  // the flood fills every window on the way
        const std::size_t drawn_before = page.drawn_size();
        const auto start = Clock::now();
        send(id, "\x03");
        EXPECT_TRUE(eventually([&] { return !server_runs(c.program); }, 60s));
        const double stopped = seconds_since(start);
        send(id, "echo an''swered\n");
        const std::size_t from = page.drawn_size();
        EXPECT_TRUE(page.wait_drawn("answered", from > 4096 ? from - 4096 : 0, 60s));
        const double answered = seconds_since(start);
        const std::size_t behind = page.drawn_size() - drawn_before;
        busy = std::max(busy, slowdown());
        std::printf(
            "[ flood    ] %s: stopped after %.2f s, next command answered on the page after %.2f s, "
            "behind %.1f MB of output\n",
            c.name.c_str(), stopped, answered, static_cast<double>(behind) / 1e6);
        took.push_back({c.name, stopped, answered, behind});
    }
    load.reset();
    busy = std::max(busy, slowdown());
    for (const auto& t : took) {
        SCOPED_TRACE(t.name);
        EXPECT_LT(t.behind, kInFlight);
        EXPECT_LT(t.stopped, 1.0 * busy) << "slowdown " << busy;
        EXPECT_LT(t.answered, static_cast<double>(t.behind) / kPageRate + 3.0 * busy)
            << "slowdown " << busy << ", behind " << t.behind << " bytes";
    }
    test_app_.call("ssh_disconnect", {{"sessionId", id}});
    EXPECT_EQ(page.wait_closed(60s), std::vector<std::string>{"disconnected"});
}

TEST_F(FloodTest, ServerThatStopsReadingStillEndsByKeepaliveOrDisconnect) {
    // 1 s on a quiet machine; longer on a busy one, where a server slow to answer
    // would otherwise pass for a silent one.
    const auto interval = std::chrono::milliseconds(static_cast<int>(1000 * slowdown()));
    ssh::liveness_limits().keepalive_interval = interval;
    const auto kept = connect(params("j2"));
    const auto dropped = connect(params());
    ASSERT_FALSE(kept.empty() || dropped.empty());
    for (const auto& id : {kept, dropped}) send(id, "stty raw -echo; sleep 600\n");
    ASSERT_TRUE(eventually([&] { return server_runs("sleep"); }, 60s));
    // Several times the channel window: most of it stays queued. It goes before the
    // servers stop, so that nothing but the disconnect waits on the clock after that.
    const std::string paste = base64_encode(random_text(8 << 20, 5));
    for (const auto& id : {kept, dropped}) {
        auto r = test_app_.call("ssh_send", {{"sessionId", id}, {"b64", paste}});
        EXPECT_TRUE(r.ok) << r.text;
    }
    std::this_thread::sleep_for(300ms);
    target_->freeze_connections(true);
    jump_->freeze_connections(true);
    const auto frozen = Clock::now();
    // Input for a server that stopped is taken all the same.
    auto r = test_app_.call("ssh_send", {{"sessionId", dropped}, {"b64", base64_encode(std::string("x"))}});
    EXPECT_TRUE(r.ok) << r.text;
    // Within a second on a quiet machine; the wait itself only ends a hang.
    const auto t = timed([&] {
        test_app_.call("ssh_disconnect", {{"sessionId", dropped}});
        EXPECT_EQ(wait_closed(dropped, 60s), std::vector<std::string>{"disconnected"});
    });
    EXPECT_LT(t.seconds, t.bound(1.0)) << "slowdown " << t.slowdown;
    // More than 3 unanswered keepalives an interval apart: the fourth interval after the
    // last answer, which may have come up to one interval before the freeze.
    EXPECT_EQ(wait_closed(kept, 60s + 10 * interval), std::vector<std::string>{"closed"});
    EXPECT_GT(seconds_since(frozen), 3 * std::chrono::duration<double>(interval).count());
    target_->freeze_connections(false);
    jump_->freeze_connections(false);
    test_app_.call("ssh_disconnect", {{"sessionId", kept}});
}

}  // namespace
}  // namespace morvalen::testing
