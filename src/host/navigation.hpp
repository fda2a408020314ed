// Navigation and permission policy: the view never leaves our origin, opens no window,
// downloads nothing, and grants the page only notifications and the clipboard.
#pragma once

#include <webkit2/webkit2.h>

namespace morvalen::host {

enum class NavigationVerdict { load, open_outside, ignore };

struct NavigationRequest {
    WebKitPolicyDecisionType type;
    const char* uri;
    bool user_gesture;
    bool link_clicked;
};
// What becomes of a navigation: our own pages load; a link the user followed goes to
// the system when its scheme is in the opener's scope; anything else goes nowhere.
NavigationVerdict navigation_verdict(const NavigationRequest& request);

// Whether the page's context menu keeps an item: editing items only.
bool context_menu_keeps(WebKitContextMenuAction action);

// The context's policy: notifications granted to our origin, downloads cancelled.
void apply_context_policy(WebKitWebContext* context);
// The view's policy: navigation, permission requests, the context menu, new windows, zoom.
void apply_view_policy(WebKitWebView* view);

}  // namespace morvalen::host
