/*
 * Builds the page's bridge script for one fixed token, with automation off and on, and checks that
 * the launch's values replaced the marks and that the names used by the host are present.
 */
#include <gtest/gtest.h>

#include "host/assets.hpp"
#include "host/bridge_protocol.hpp"
#include "host/bridge_script.hpp"

namespace morvalen::host {
namespace {

TEST(BridgeScript, CarriesTheLaunchsTokenAndModeInPlaceOfItsMarks) {
    // The lookup comes first, so a build without an entry page skips before the page is served and
    // searched.
    if (!find_asset("/index.html") || serve_asset("/index.html").body.find("/assets/") == std::string::npos)
        GTEST_SKIP() << "built without the UI";
    const std::string token = "0123456789abcdef0123456789abcdef";
    for (const bool automation : {false, true}) {
        const auto script = bridge_script(token, automation);
        ASSERT_TRUE(script.has_value());
        EXPECT_NE(script->find("\"" + token + "\""), std::string::npos);
        // "on" is in the script as what the mark is compared with.
        const std::string off = "\"" + std::string(bridge::kAutomationOff) + "\"";
        // The quoted off value must be present exactly when automation is false; in the true
        // round, finding it is the failure.
        EXPECT_EQ(script->find(off) != std::string::npos, !automation);
        EXPECT_EQ(script->find(bridge::kTokenMark), std::string::npos);
        EXPECT_EQ(script->find(bridge::kAutomationMark), std::string::npos);
        // The page's objects, under the names the host calls.
        EXPECT_NE(script->find("__morvalen_host"), std::string::npos);
        EXPECT_NE(script->find("emitItems"), std::string::npos);
        EXPECT_NE(script->find("answerItems"), std::string::npos);
    }
}

}  // namespace
}  // namespace morvalen::host
