/*
 * Runs several instances in one process on the same folder and id and checks the role each one
 * gets. The first becomes Primary and listens on a Unix socket; a later one hands its launch over
 * and is Forwarded, or goes on Alone when the primary cannot be reached. Launches reach the Inbox
 * through the primary's callback, so a test waits for them before it looks. Other tests speak to
 * the socket directly, as another user or as peers that stall, and check that real launches still
 * get through.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <poll.h>

#include "host/single_instance.hpp"
#include "support/pace.hpp"

namespace morvalen::host {
namespace {
namespace fs = std::filesystem;

// The tests spell out file names built from this id, such as com.kestrade.morvalen-siw for the
// socket, so a change here must be made there too.
constexpr std::string_view kId = "com.kestrade.morvalen";

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name over the X's, so it needs a writable array. The short path
        // also leaves room in sun_path, which holds about a hundred bytes.
        char tmpl[] = "/tmp/morvalen-si-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Collects the launches a primary receives.
struct Inbox {
    // Guards launches, which the callback fills while the test waits.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ForwardedLaunch> launches;
    SingleInstance::OnLaunch callback() {
        // The callback points at this Inbox, so the Inbox is declared before the primary: locals
        // are destroyed in reverse order, and the instance that may still call back goes first.
        return [this](ForwardedLaunch l) {
            std::lock_guard lock(mu);
            launches.push_back(std::move(l));
            cv.notify_all();
        };
    }
    // Launches that came before the call count too, since the condition is tested before any
    // waiting. False means that fewer than n arrived within 30 seconds.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return launches.size() >= n; });
    }
};

TEST(SingleInstance, FirstIsPrimaryLaterLaunchesAreForwardedInOrder) {
    TempDir dir;
    Inbox inbox;
    SingleInstance primary;
    // The primary's own launch does not go to its callback: the first entry read below is f0, from
    // the first later instance.
    ASSERT_EQ(primary.start(dir.path, kId, {{"morvalen"}, "/"}, inbox.callback()), SingleInstance::Role::Primary);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "com.kestrade.morvalen-siw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Owner only: the file mode alone already keeps other ordinary users from connecting.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(dir.path / "com.kestrade.morvalen-sim"));

    for (int i = 0; i < 3; ++i) {
        SingleInstance later;
        const ForwardedLaunch launch{{"morvalen", "--cwd", "f" + std::to_string(i), "ünï"}, "/home/u"};
        EXPECT_EQ(later.start(dir.path, kId, launch, nullptr), SingleInstance::Role::Forwarded);
    }
    ASSERT_TRUE(inbox.wait_for(3));
    // All the launches that were sent have arrived, so nothing more is added while the list is
    // read without the lock.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(inbox.launches[i].args[2], "f" + std::to_string(i));
        EXPECT_EQ(inbox.launches[i].args[3], "ünï");
        EXPECT_EQ(inbox.launches[i].cwd, "/home/u");
    }
}

TEST(SingleInstance, StaleSocketOfAGoneInstanceIsReplaced) {
    TempDir dir;
    {
        // A file where the socket goes, and no lock holder: an instance that crashed.
        std::ofstream(dir.path / "com.kestrade.morvalen-siw") << "stale";
    }
    Inbox inbox;
    SingleInstance primary;
    ASSERT_EQ(primary.start(dir.path, kId, {{"morvalen"}, "/"}, inbox.callback()), SingleInstance::Role::Primary);
    SingleInstance later;
    EXPECT_EQ(later.start(dir.path, kId, {{"morvalen", "--cwd=/x"}, "/"}, nullptr), SingleInstance::Role::Forwarded);
    ASSERT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, UnreachableRunningInstanceLetsTheLaunchGoOnAlone) {
    TempDir dir;
    SingleInstance primary;
    ASSERT_EQ(primary.start(dir.path, kId, {{"morvalen"}, "/"}, nullptr), SingleInstance::Role::Primary);
    // The primary still runs but its socket name is gone, so the later start can neither take its
    // place nor reach it.
    fs::remove(dir.path / "com.kestrade.morvalen-siw");
    SingleInstance later;
    EXPECT_EQ(later.start(dir.path, kId, {{"morvalen"}, "/"}, nullptr), SingleInstance::Role::Alone);
}

TEST(SingleInstance, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // mkdtemp makes the folder 0700. Without the wider mode set below, the child would fail at
    // connect and never get to the peer check.
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    Inbox inbox;
    SingleInstance primary;
    ASSERT_EQ(primary.start(dir.path, kId, {{"morvalen"}, "/"}, inbox.callback()), SingleInstance::Role::Primary);
    // Open the socket file itself, so that only the peer check stands in the way.
    ::chmod(primary.socket_path().c_str(), 0666);
    // The child leaves through _exit on every path, so it runs no destructors: those of its copied
    // objects could remove the folder the parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, primary.socket_path().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        const std::string msg = encode_launch({{"morvalen", "--cwd", "/evil"}, "/"});
        // The instance may hang up before reading anything: that is a refusal too.
        if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
        ::shutdown(fd, SHUT_WR);
        char buf[8];
        // Blocks until the instance answers or hangs up. End of stream and a read error both count
        // as a refusal.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::_exit(n > 0 ? 1 : 0);  // 0: closed without an answer
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 would mean that the user change failed, 4 that there was no connection, and 1 that
    // the instance answered the foreign peer.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A launch of our own user still gets through afterwards, and is the only one.
    SingleInstance later;
    EXPECT_EQ(later.start(dir.path, kId, {{"morvalen", "--cwd", "/mine"}, "/"}, nullptr),
              SingleInstance::Role::Forwarded);
    ASSERT_TRUE(inbox.wait_for(1));
    std::lock_guard lock(inbox.mu);
    // Had the foreign launch been accepted, it would be here as well, with /evil as its folder.
    ASSERT_EQ(inbox.launches.size(), 1u);
    EXPECT_EQ(inbox.launches[0].args[2], "/mine");
}

TEST(SingleInstance, MalformedMessagesAreDropped) {
    // In order: no text, the wrong JSON type, an argument that is not text, a missing cwd, and
    // text that is not JSON.
    for (const char* text : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "not json"})
        EXPECT_FALSE(decode_launch(text)) << text;
    auto back = decode_launch(encode_launch({{"a", "--cwd", "b"}, "/w"}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, (std::vector<std::string>{"a", "--cwd", "b"}));
    EXPECT_EQ(back->cwd, "/w");
    // A launch without an activation text comes back with an empty one, not as a failure.
    EXPECT_EQ(back->activation, "");
    back = decode_launch(encode_launch({{"a"}, "/w", "gnome-shell/Terminal/1234-0-host_TIME56789"}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->activation, "gnome-shell/Terminal/1234-0-host_TIME56789");
}

// The count includes the descriptor that the iterator itself holds. It is there in every count, so
// comparing two counts stays right.
int open_fds() {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The caller owns the descriptor returned. A failed connect closes it and gives -1, so it does not
// disturb the descriptor counts.
int connect_to(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Peers that connect and say nothing, or stop halfway, never keep a real launch out;
// each is hung up on at its own deadline, also beyond the number served at once.
TEST(SingleInstance, IdleAndStalledClientsHoldUpNoLaunch) {
    TempDir dir;
    Inbox inbox;
    const int baseline = open_fds();
    {
        SingleInstance primary;
        ASSERT_EQ(primary.start(dir.path, kId, {{"morvalen"}, "/"}, inbox.callback()), SingleInstance::Role::Primary);
        // Taken with the primary listening and no peers connected: the level the count must fall
        // back to later.
        const int running = open_fds();
        // Both rounds use the same primary and Inbox, so the second also shows that the first left
        // nothing occupied.
        for (const int idle : {50, 100}) {
            SCOPED_TRACE(idle);
            std::vector<int> held;
            for (int i = 0; i < idle; ++i) {
                const int fd = connect_to(primary.socket_path());
                ASSERT_GE(fd, 0);
                held.push_back(fd);
            }
            // Ten bytes are only the start of the message, and the connection stays open, so the
            // instance cannot tell that no more will come.
            const std::string half = encode_launch({{"morvalen", "--cwd", "/half"}, "/"}).substr(0, 10);
            ASSERT_EQ(::send(held.back(), half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));

            // Within 2 s on a quiet machine.
            SingleInstance later;
            const auto t = morvalen::testing::timed([&] {
                EXPECT_EQ(later.start(dir.path, kId, {{"morvalen", "--cwd", "/real"}, "/", "token-1"}, nullptr),
                          SingleInstance::Role::Forwarded);
            });
            EXPECT_LT(t.seconds, t.bound(2.0)) << "slowdown " << t.slowdown;
            // The Inbox keeps the launch of the first round, so the second round waits for two.
            ASSERT_TRUE(inbox.wait_for(idle == 50 ? 1 : 2));
            {
                std::lock_guard lock(inbox.mu);
                EXPECT_EQ(inbox.launches.back().args[2], "/real");
                EXPECT_EQ(inbox.launches.back().activation, "token-1");
            }
            // Every idle peer is hung up on: its read sees the end of the stream.
            for (const int fd : held) {
                // Becomes readable when the instance hangs up. Then recv gives 0 for an orderly
                // end or a negative value for a reset; a positive one would be an answer.
                pollfd p{fd, POLLIN, 0};
                EXPECT_EQ(::poll(&p, 1, 30000), 1);
                char c;
                EXPECT_LE(::recv(fd, &c, 1, 0), 0);
                ::close(fd);
            }
        }
        // The instance itself holds no more descriptors than before the peers came.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Both ends of each connection live in this process. The instance may release its own a
        // little after the peers see the end, so the count is repeated until it settles.
        while (open_fds() != running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(open_fds(), running);
        std::lock_guard lock(inbox.mu);
        // One real launch per round: the half message must not have been delivered.
        EXPECT_EQ(inbox.launches.size(), 2u);
    }
    // Destroying the primary gives back its own descriptors too.
    EXPECT_EQ(open_fds(), baseline);
}

TEST(SingleInstance, PrivateFolderWhenThereIsNoRuntimeFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from getenv may no longer be valid once the environment changes.
    const std::string keep = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    auto dir = single_instance_dir();
    // Put back before the assertions, which leave the test at once when they fail.
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    ASSERT_TRUE(dir) << dir.error().text;
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the check below.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace morvalen::host
