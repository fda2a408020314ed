/*
 * Checks that a second launch hands its arguments to the instance already running. The tests cover
 * the derived names and the launch encoding, forwarding to a live primary, and a mutex holder with
 * no window to answer. Forwarded launches reach the primary through a callback that fills a list
 * under a lock, and the test blocks on that list before reading it.
 */
#include "platform/windows/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>

using namespace morvalen::platform::windows;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kId = "com.kestrade.morvalen";

struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Launch> launches;
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 60s, [&] { return launches.size() >= n; });
    }
    // The lambda keeps a raw pointer to this object, so the object must outlive the instance that
    // holds the callback.
    SingleInstance::OnLaunch callback() {
        return [this](Launch l) {
            std::lock_guard lock(mu);
            launches.push_back(std::move(l));
            cv.notify_all();
        };
    }
};

}  // namespace

TEST(SingleInstance, NamesCarryTheSuffixes) {
    EXPECT_EQ(instance_mutex_name(kId), L"com.kestrade.morvalen-sim");
    EXPECT_EQ(instance_window_class(kId), L"com.kestrade.morvalen-siw");
    // A non-ASCII UTF-8 path and an empty last argument must both survive the round trip.
    const Launch l{{"C:\\m.exe", "--cwd", "C:\\t\xc3\xa9st dir", ""}, "D:\\"};
    const auto back = decode_launch(encode_launch(l));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, l.args);
    EXPECT_EQ(back->cwd, l.cwd);
    EXPECT_FALSE(decode_launch(""));
    EXPECT_FALSE(decode_launch(std::string("no end")));
}

TEST(SingleInstance, LaterLaunchesReachTheRunningInstanceInOrder) {
    Received got;
    {
        SingleInstance primary;
        ASSERT_EQ(primary.start(kId, {{"m.exe"}, "C:\\"}, got.callback()), SingleInstance::Role::Primary);
        // The mutex is there under its name.
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"com.kestrade.morvalen-sim");
        EXPECT_NE(m, nullptr);
        if (m) CloseHandle(m);
        EXPECT_NE(FindWindowExW(HWND_MESSAGE, nullptr, L"com.kestrade.morvalen-siw", nullptr), nullptr);

        for (int i = 0; i < 3; ++i) {
            SingleInstance later;
            const Launch l{{"C:\\m.exe", "--cwd", "C:\\dir " + std::to_string(i)}, "C:\\elsewhere"};
            EXPECT_EQ(later.start(kId, l, nullptr), SingleInstance::Role::Forwarded);
        }
        ASSERT_TRUE(got.wait_for(3));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got.launches[i].args.back(), "C:\\dir " + std::to_string(i));
            EXPECT_EQ(got.launches[i].cwd, "C:\\elsewhere");
        }
    }
    // Once the running instance has gone, the next launch is the running instance.
    SingleInstance next;
    // This works because primary was destroyed at the end of the block above.
    EXPECT_EQ(next.start(kId, {{"m.exe"}, "C:\\"}, nullptr), SingleInstance::Role::Primary);
}

TEST(SingleInstance, AnInstanceThatCannotBeReachedLetsTheLaunchGoOn) {
    // FALSE leaves the mutex unowned, so its mere existence marks an instance as running. No
    // window answers, so start gives up with Alone.
    HANDLE held = CreateMutexW(nullptr, FALSE, L"com.kestrade.morvalen-sim");
    ASSERT_NE(held, nullptr);
    SingleInstance later;
    EXPECT_EQ(later.start(kId, {{"m.exe"}, "C:\\"}, nullptr, 300ms), SingleInstance::Role::Alone);
    CloseHandle(held);
}
