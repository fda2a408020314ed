/*
 * Checks the decisions that keep the web view on the program's own pages. One test settles which
 * addresses count as our own, the next maps whole navigation requests to load, ignore or open
 * outside, and the last sorts context menu actions into kept and dropped. All of them call plain
 * functions with values, so no view or window is created.
 */
#include <gtest/gtest.h>

#include "host/identity.hpp"
#include "host/navigation.hpp"

namespace morvalen::host {
namespace {

TEST(Navigation, OurOriginIsTheSchemeAndHostWithAPath) {
    for (const char* uri : {"morvalen://app/", "morvalen://app/index.html", "morvalen://app/assets/x.js?y#z"})
        EXPECT_TRUE(is_our_uri(uri)) << uri;
    const char* const foreign[] = {
        "morvalen://app", "morvalen://apple/index.html", "morvalen://app.evil/", "https://app/", "MORVALEN://app/", "",
        nullptr};
    for (const char* uri : foreign) EXPECT_FALSE(is_our_uri(uri)) << (uri ? uri : "(none)");
}

TEST(Navigation, TheViewStaysHomeAndUserLinksInScopeGoToTheSystem) {
    constexpr auto nav = WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    constexpr auto win = WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    using V = NavigationVerdict;
    struct Case {
        NavigationRequest request;
        NavigationVerdict verdict;
    };
    // The first flag is false when script, not the user, started the request, and then a foreign
    // address is ignored. The second is false for a form or a redirect, which stops a navigation
    // in place but not a new window, as the fourth row shows. Our own page loads with both flags
    // false.
    const Case cases[] = {
        {{nav, "morvalen://app/index.html", false, false}, V::load},
        {{win, "morvalen://app/index.html", true, true}, V::ignore},  // no second window of ours
        {{nav, "https://example.org/", true, true}, V::open_outside},
        {{win, "https://example.org/", true, false}, V::open_outside},
        {{nav, "mailto:a@example.org", true, true}, V::open_outside},
        {{nav, "https://example.org/", false, true}, V::ignore},  // script, not the user
        {{nav, "https://example.org/", true, false}, V::ignore},  // a form or a redirect
        {{nav, "file:///etc/passwd", true, true}, V::ignore},     // out of the opener's scope
        {{nav, "javascript:alert(1)", true, true}, V::ignore},
        {{win, nullptr, true, true}, V::ignore},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation_verdict(c.request), c.verdict) << (c.request.uri ? c.request.uri : "(none)");
}

TEST(Navigation, TheContextMenuKeepsEditingOnly) {
    for (auto a :
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS})
        EXPECT_TRUE(context_menu_keeps(a)) << a;
    // These would leave or reload the page, open another window, save to disk or show the
    // inspector.
    for (auto a : {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                   WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
                   WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW})
        EXPECT_FALSE(context_menu_keeps(a)) << a;
}

}  // namespace
}  // namespace morvalen::host
