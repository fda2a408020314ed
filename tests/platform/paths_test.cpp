/*
 * Checks that the home and configuration folders follow the environment, with fallbacks for
 * unusable values, and that the executable's folder is found.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "config/temp_home.hpp"

using namespace morvalen::platform;

TEST(Paths, HomeAndRoamingFollowTheEnvironment) {
    morvalen::testing::TempHome home;
    EXPECT_EQ(*home_dir(), home.home());
    EXPECT_EQ(*roaming_dir(), home.home() / ".config");

    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // ignored: not absolute
    EXPECT_EQ(*roaming_dir(), home.home() / ".config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(*roaming_dir(), home.home() / ".config");

    // Empty counts as unset here, so the expected value comes from the current user's passwd entry
    // instead of the temporary home.
    setenv("HOME", "", 1);  // empty: the password database answers
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(*home_dir(), std::filesystem::path(pw->pw_dir));
}

TEST(Paths, ExecutableDirIsTheTestBinarysFolder) {
    auto dir = executable_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(std::filesystem::exists(*dir / "morvalen_tests"));
}
