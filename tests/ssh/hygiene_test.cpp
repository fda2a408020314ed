// Opens and closes every kind of session and connection many times (hundreds
// where a cycle is cheap, fewer where each costs logins) against real sshd
// instances and checks that descriptors, threads and the servers' login processes
// come back to where they were.
#include <dirent.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "ssh_fixture.hpp"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 6;

std::size_t entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Keeps only the end of each session, so thousands of sessions cost nothing to watch.
class EndSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        if (event != "ssh-closed") return;
        auto j = json::parse(payload);
        {
            std::lock_guard lock(mu_);
            ends_[j["sessionId"].get<std::string>()].push_back(j["reason"].get<std::string>());
        }
        cv_.notify_all();
    }
    // The session's end reasons once it has one (empty after the deadline).
    std::vector<std::string> wait_end(const std::string& id, std::chrono::milliseconds t = 30s) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, t, [&] { return ends_.count(id) > 0; });
        auto it = ends_.find(id);
        return it == ends_.end() ? std::vector<std::string>{} : it->second;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::unordered_map<std::string, std::vector<std::string>> ends_;
};

class HygieneTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        key_ = key("id", "ed25519");
        stranger_ = key("stranger", "ed25519");
        // Many logins at once: sshd's default drops unauthenticated connections
        // beyond 10.
        SshdOptions many;
        many.extra_config = "MaxStartups 100\n";
        target_ = Sshd::start(many);
        // The jump host runs no shell and no SFTP: an SFTP session there fails after
        // its connection was made.
        SshdOptions jump = many;
        jump.extra_config += "ForceCommand /bin/true\n";
        jump_ = Sshd::start(jump);
        fs::permissions(remote_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        if (login_user() != current_user()) {
            ASSERT_EQ(run_command("chown " + login_user() + " '" + remote_.path().string() + "'"), 0);
        }
        SshdOptions files = many;
        files.extra_config += "ForceCommand internal-sftp -d " + remote_.path().string() + "\n";
        files_ = Sshd::start(files);
        ASSERT_TRUE(target_ && jump_ && files_);
        for (const auto* d : {target_.get(), jump_.get(), files_.get()}) d->authorize(key_.string() + ".pub");
        write_servers(server("t", *target_) + server("j2", *jump_) + server("j1", *target_, "j2") +
                      server("files", *files_));

        app_.events = &sink_;
        app_.pool = &pool_;
        app_.secrets = &secrets_;
        app_setup(app_);
        // Every worker thread the pool may ever have is started now, so that its
        // growth never reads as a leak.
        // Each worker holds the barrier: it may still be leaving its wait when this returns.
        auto all = std::make_shared<std::barrier<>>(kPoolThreads + 1);
        for (int i = 0; i < kPoolThreads; ++i) pool_.post([all] { all->arrive_and_wait(); });
        all->arrive_and_wait();
    }

    std::string server(const std::string& id, const Sshd& d, const std::string& jump = "") const {
        std::string s = "[[servers]]\nid = \"" + id + "\"\nname = \"" + id +
                        "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(d.port()) + "\nuser = \"" + login_user() +
                        "\"\nauth = \"key\"\nkeyRef = \"" + key_.string() + "\"\n";
        if (!jump.empty()) s += "jump = \"" + jump + "\"\n";
        return s + "\n";
    }

    json params(const Sshd& d, const fs::path& key_file, std::optional<std::string> jump = {}) const {
        json p = {{"host", "127.0.0.1"},
                  {"port", d.port()},
                  {"user", login_user()},
                  {"auth", "key"},
                  {"keyPath", key_file.string()}};
        if (jump) p["jumpServerId"] = *jump;
        return p;
    }

    CallResult call(std::string_view name, json args) {
        std::promise<CallResult> done;
        auto fut = done.get_future();
        auto p = std::make_shared<std::promise<CallResult>>(std::move(done));
        dispatcher_.call(name, std::move(args), [p](Result<json> r) {
            if (r) p->set_value({true, r->dump()});
            else p->set_value({false, r.error().text});
        });
        return fut.get();
    }

    std::string open(std::string_view command, json args) {
        auto r = call(command, std::move(args));
        EXPECT_TRUE(r.ok) << command << ": " << r.text;
        return r.ok ? json::parse(r.text).get<std::string>() : std::string();
    }

    // A session that ends by itself: the reason it gave, then ssh_disconnect.
    void expect_end(const std::string& id, const std::string& reason) {
        if (id.empty()) return;
        EXPECT_EQ(sink_.wait_end(id), std::vector<std::string>{reason});
        call("ssh_disconnect", {{"sessionId", id}});
    }
    // ssh_disconnect, then the reason the session gave.
    void expect_disconnect(const std::string& id, const std::string& reason) {
        if (id.empty()) return;
        call("ssh_disconnect", {{"sessionId", id}});
        EXPECT_EQ(sink_.wait_end(id), std::vector<std::string>{reason});
    }

    struct Usage {
        std::size_t fds, threads, logins;
    };
    Usage usage() const {
        return {entries("/proc/self/fd"), entries("/proc/self/task"),
                target_->connection_processes() + jump_->connection_processes() + files_->connection_processes()};
    }
    // Waits for the usage to come back to the baseline: threads end and servers
    // reap their processes a little after the session has reported its end. Less
    // than the baseline is no leak (a runtime's own helper thread may have ended).
    void expect_baseline(const Usage& base, const std::string& kind) {
        const auto deadline = Clock::now() + 90s;
        const auto within = [&base](const Usage& u) {
            return u.fds <= base.fds && u.threads <= base.threads && u.logins <= base.logins;
        };
        Usage now = usage();
        while (!within(now) && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            now = usage();
        }
        EXPECT_LE(now.fds, base.fds) << kind << ": descriptors";
        EXPECT_LE(now.threads, base.threads) << kind << ": threads";
        EXPECT_LE(now.logins, base.logins) << kind << ": the servers' connection processes";
    }

    // Runs one cycle `n` times, spread over the workers.
    void cycles(int n, const std::function<void()>& one) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&] {
                while (next++ < n && !HasFailure()) one();
            });
        for (auto& t : workers) t.join();
    }

    static constexpr int kPoolThreads = kWorkers + 4;

    fs::path key_, stranger_;
    TempDir remote_;
    std::unique_ptr<Sshd> target_, jump_, files_;
    EndSink sink_;
    TaskPool pool_{kPoolThreads};
    App app_;
    Dispatcher dispatcher_{app_};
};

TEST_F(HygieneTest, EveryKindOfSessionAndConnectionReleasesEverything) {
    const std::string png_b64 = base64_encode(std::string_view("png!"));
    const json local = {{"shell", "/bin/sh"}, {"cols", 80}, {"rows", 24}};
    struct Kind {
        std::string name;
        int count;
        std::function<void()> one;
    };
    const std::vector<Kind> kinds = {
        {"terminal session, disconnected", 100,
         [&] {
             expect_disconnect(open("ssh_connect", {{"params", params(*target_, key_)}}), "disconnected");
         }},
        {"terminal session, exit", 100,
         [&] {
             const auto id = open("ssh_connect", {{"params", params(*target_, key_)}});
             call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(std::string_view("exit\n"))}});
             expect_end(id, "eof");
         }},
        {"terminal session, failed login", 300,
         [&] {
             auto r = call("ssh_connect", {{"params", params(*target_, stranger_)}});
             EXPECT_EQ(r.text, "authentication failed (key)");
         }},
        {"terminal session, one jump", 60,
         [&] {
             expect_disconnect(open("ssh_connect", {{"params", params(*target_, key_, "j2")}}), "disconnected");
         }},
        {"terminal session, two jumps", 40,
         [&] {
             expect_disconnect(open("ssh_connect", {{"params", params(*target_, key_, "j1")}}), "disconnected");
         }},
        {"sftp session", 100,
         [&] {
             auto r = call("sftp_connect", {{"serverId", "files"}});
             ASSERT_TRUE(r.ok) << r.text;
             EXPECT_TRUE(call("sftp_disconnect", {{"id", json::parse(r.text)["id"]}}).ok);
         }},
        {"sftp session, failed", 100,
         [&] {
             auto r = call("sftp_connect", {{"serverId", "j2"}});
             EXPECT_EQ(r.text.rfind("sftp init failed: ", 0), 0u) << r.text;
         }},
        {"remote paste upload", 100,
         [&] {
             auto r = call("upload_image_bytes", {{"serverId", "files"}, {"b64", png_b64}, {"ext", "png"}});
             EXPECT_TRUE(r.ok) << r.text;
         }},
        {"remote paste clear", 100,
         [&] {
             auto r = call("clear_paste_images", {{"serverId", "files"}});
             EXPECT_TRUE(r.ok) << r.text;
         }},
        {"local session, disconnected", 300,
         [&] {
             expect_disconnect(open("local_connect", {{"params", local}}), "eof");
         }},
        {"local session, exit", 300,
         [&] {
             const auto id = open("local_connect", {{"params", local}});
             call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(std::string_view("exit\r"))}});
             expect_end(id, "eof");
         }},
    };

    // One cycle of each first: whatever is made once per process is made now.
    for (const auto& k : kinds) k.one();
    {
        // A killed server as well.
        const auto id = open("ssh_connect", {{"params", params(*target_, key_)}});
        target_->kill_connections();
        expect_end(id, "closed");
    }
    ASSERT_FALSE(HasFailure());
    Usage base = usage();
    base.logins = 0;
    expect_baseline(base, "warm-up");
    ASSERT_FALSE(HasFailure());
    base = usage();

    for (const auto& k : kinds) {
        const auto start = Clock::now();
        cycles(k.count, k.one);
        expect_baseline(base, k.name);
        std::printf("[ hygiene  ] %-32s %4d cycles in %5.1f s\n", k.name.c_str(), k.count,
                    std::chrono::duration<double>(Clock::now() - start).count());
        if (HasFailure()) return;
    }

    // A killed server ends a batch of sessions at once.
    const auto start = Clock::now();
    constexpr int kKilled = 60;
    for (int batch = 0; batch < kKilled / kWorkers && !HasFailure(); ++batch) {
        std::vector<std::string> ids(kWorkers);
        std::vector<std::thread> openers;
        for (auto& id : ids)
            openers.emplace_back([&] { id = open("ssh_connect", {{"params", params(*target_, key_)}}); });
        for (auto& t : openers) t.join();
        target_->kill_connections();
        for (const auto& id : ids) expect_end(id, "closed");
    }
    expect_baseline(base, "terminal session, killed server");
    std::printf("[ hygiene  ] %-32s %4d cycles in %5.1f s\n", "terminal session, killed server", kKilled,
                std::chrono::duration<double>(Clock::now() - start).count());
}

// A session that ends by itself gives everything back at its end, not when the
// page calls ssh_disconnect: a closed tab or a reloaded page never does.
TEST_F(HygieneTest, SessionsThatEndByThemselvesReleaseEverythingWithoutADisconnect) {
    const auto exit_session = [&] {
        const auto id = open("ssh_connect", {{"params", params(*target_, key_)}});
        call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(std::string_view("exit\n"))}});
        if (!id.empty()) {
            EXPECT_EQ(sink_.wait_end(id), std::vector<std::string>{"eof"});
        }
        return id;
    };
    const std::string warm = exit_session();
    ASSERT_FALSE(HasFailure());
    // Warm-up's own disconnect, so that the registry holds no entry of it.
    call("ssh_disconnect", {{"sessionId", warm}});
    Usage base = usage();
    base.logins = 0;
    expect_baseline(base, "warm-up");
    ASSERT_FALSE(HasFailure());
    base = usage();

    constexpr int kExits = 300;
    std::mutex mu;
    std::vector<std::string> ended;
    const auto start = Clock::now();
    cycles(kExits, [&] {
        auto id = exit_session();
        std::lock_guard lock(mu);
        ended.push_back(std::move(id));
    });
    // A killed server too: "closed" without anybody's disconnect.
    std::vector<std::string> killed(kWorkers);
    {
        std::vector<std::thread> openers;
        for (auto& id : killed)
            openers.emplace_back([&] { id = open("ssh_connect", {{"params", params(*target_, key_)}}); });
        for (auto& t : openers) t.join();
    }
    target_->kill_connections();
    for (const auto& id : killed) {
        if (id.empty()) continue;
        EXPECT_EQ(sink_.wait_end(id), std::vector<std::string>{"closed"});
    }
    expect_baseline(base, "terminal sessions ended by themselves, no disconnect");
    std::printf("[ hygiene  ] %-32s %4d cycles in %5.1f s\n", "terminal session, exit only", kExits,
                std::chrono::duration<double>(Clock::now() - start).count());
    ASSERT_FALSE(HasFailure());

    // The commands answer an ended session as before: "session closed" until the
    // page disconnects it, null for the disconnect, then "no such session".
    ended.insert(ended.end(), killed.begin(), killed.end());
    for (const auto& id : ended) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("ssh_send", {{"sessionId", id}, {"b64", ""}}).text, "session closed");
        EXPECT_EQ(call("ssh_resize", {{"sessionId", id}, {"cols", 80}, {"rows", 24}}).text, "session closed");
        auto r = call("ssh_disconnect", {{"sessionId", id}});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(call("ssh_send", {{"sessionId", id}, {"b64", ""}}).text, "no such session");
    }
    expect_baseline(base, "after the disconnects");
}

}  // namespace
}  // namespace morvalen::testing
