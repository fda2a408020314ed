/*
 * Checks what goes out with an asset besides its body: the headers for a MIME type, the content
 * security policy and the reason text of a status. The header test looks fields up by name through
 * a map, so their order does not matter. The policy test searches the policy text itself for
 * directives that must or must not be there.
 */
#include <gtest/gtest.h>

#include <map>

#include "host/asset_scheme.hpp"
#include "host/assets.hpp"

namespace morvalen::host {
namespace {

// emplace keeps the first value and reports a repeated name, which a plain map assignment would
// hide.
std::map<std::string, std::string> headers_of(std::string_view mime) {
    std::map<std::string, std::string> out;
    for (auto& h : asset_headers(mime)) EXPECT_TRUE(out.emplace(h.name, h.value).second) << "twice: " << h.name;
    return out;
}

TEST(AssetScheme, EveryResponseCarriesThePolicyAndItsType) {
    for (const char* mime : {"text/html", "text/javascript", "text/plain"}) {
        const auto h = headers_of(mime);
        // With the five lookups below, the count pins the whole set, so an added header fails
        // here.
        EXPECT_EQ(h.size(), 5u);
        EXPECT_EQ(h.at("Content-Security-Policy"), kContentSecurityPolicy);
        EXPECT_EQ(h.at("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(h.at("Cache-Control"), "no-cache");
        EXPECT_EQ(h.at("Access-Control-Allow-Origin"), "morvalen://app");
        EXPECT_EQ(h.at("Content-Type"), mime);
    }
}

TEST(AssetScheme, ThePolicyRunsNoScriptButOurOwnAndEmbedsNothing) {
    const std::string csp(kContentSecurityPolicy);
    // The closing semicolon is part of the match, so a further source after 'self' would break it.
    for (const char* directive : {"default-src 'self';", "script-src 'self';", "connect-src 'self';",
                                  "object-src 'none';", "frame-src 'none';", "base-uri 'none';", "form-action 'none'"})
        EXPECT_NE(csp.find(directive), std::string::npos) << directive;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    // Inline styles only: the script directive admits nothing inline.
    EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(AssetScheme, StatusReasons) {
    EXPECT_EQ(status_reason(200), "OK");
    EXPECT_EQ(status_reason(404), "Not Found");
    EXPECT_EQ(status_reason(500), "Internal Error");
}

}  // namespace
}  // namespace morvalen::host
