// A save killed at any moment leaves servers.toml as the old or the new whole
// file, and the next save removes whatever temporary file the kill left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "config/store.hpp"
#include "config/temp_home.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;
namespace fs = std::filesystem;

namespace {

int temporaries(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".servers.toml.tmp-", 0) == 0) ++n;
    return n;
}

}  // namespace

TEST(KillDuringSave, FileIsAlwaysWholeAndNoTemporaryOutlivesTheNextSave) {
    TempHome home;
    TestApp t;
    // Two versions of one record, the second large enough for a save to take a while.
    const json small = {{"id", "fixed-id"}, {"name", "small"}};
    const json large = {{"id", "fixed-id"}, {"name", "large"}, {"startup", std::string(256 * 1024, 'x')}};
    ASSERT_TRUE(t.call("save_server", {{"server", small}}).ok);

    std::mt19937 rng(14);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    int left_behind = 0;
    for (int kill_no = 0; kill_no < 1000; ++kill_no) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                t.call("save_server", {{"server", large}});
                t.call("save_server", {{"server", small}});
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        auto config = config::load_config_from(home.servers_toml());
        ASSERT_TRUE(config) << "after kill " << kill_no << ": " << config.error().text;
        ASSERT_EQ(config->servers.size(), 1u);
        const auto& name = config->servers[0].name;
        ASSERT_TRUE(name == "small" || name == "large") << name;
        if (name == "large") {
            ASSERT_EQ(config->servers[0].startup->size(), 256u * 1024);
        }
        left_behind = std::max(left_behind, temporaries(home.config_dir()));
    }
    RecordProperty("most temporaries left by one kill", left_behind);
    ASSERT_TRUE(t.call("save_server", {{"server", small}}).ok);
    EXPECT_EQ(temporaries(home.config_dir()), 0);
}
