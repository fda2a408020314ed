// upload_local_image reads the local file before anything else and never blocks
// on it; without a server id it replies the path untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "config/temp_home.hpp"
#include "support/pace.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::CallResult;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;
using morvalen::testing::timed;
namespace fs = std::filesystem;

TEST(UploadLocalImage, UnreadableFilesFailFastBeforeTheServerIsLookedUp) {
    TempHome home;
    TestApp t;
    const fs::path fifo = home.root() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = home.root() / "zero.png";
    fs::create_symlink("/dev/zero", zero);
    const fs::path dir = home.root() / "folder.png";
    fs::create_directories(dir);
    struct Case {
        fs::path path;
        std::string want;
    };
    const Case cases[] = {
        {fifo, "read file: not a regular file"},
        {zero, "read file: not a regular file"},
        {dir, "read file: Is a directory"},
        {home.root() / "missing.png", "read file: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // No saved server has this id: the read fails first all the same, within a
        // second on a quiet machine.
        CallResult r;
        const auto took = timed([&] {
            r = t.call("upload_local_image", {{"serverId", "no-such-server"}, {"path", c.path.string()}});
        });
        EXPECT_LT(took.seconds, took.bound(1.0)) << "slowdown " << took.slowdown;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
        auto local = t.call("upload_local_image", {{"path", c.path.string()}});
        EXPECT_EQ(local.text, json(c.path.string()).dump());
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}
