/*
 * Limits what the web view may do: where it navigates, which permissions it grants, what its
 * context menu offers, and that it starts no downloads, new windows or zoom of its own. The two
 * apply functions connect the handlers, which keep no state and get no data. The choices
 * themselves sit in navigation_verdict and context_menu_keeps, which depend only on their
 * arguments and can be checked without a view.
 */
#include "host/navigation.hpp"

#include "base/log.hpp"
#include "host/gobject_ptr.hpp"
#include "host/identity.hpp"
#include "host/permissions.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Handled first because a response decision is another class than the navigation decisions
    // cast below. A type WebKit cannot show is dropped here instead of turning into a download.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(rd)) webkit_policy_decision_ignore(decision);
        else webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Plain navigations and requests for a new window share this class, so both go through the
    // verdict.
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    switch (navigation_verdict(
        {type, uri, bool(webkit_navigation_action_is_user_gesture(action)),
         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED})) {
        case NavigationVerdict::load: webkit_policy_decision_use(decision); return TRUE;
        case NavigationVerdict::open_outside:
            // A link the system could not open leaves the view where it is all the same.
            if (auto opened = launch_uri(uri); !opened) log::warn("host", opened.error().text);
            break;
        case NavigationVerdict::ignore: break;
    }
    // A link handed to the system also ends here: the view itself must not follow it. TRUE tells
    // WebKit the decision is made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // The page in the view counts, not the one named in the request. Before the first load there
    // is no URI, and the answer is no.
    const bool ours = is_our_uri(webkit_web_view_get_uri(view));
    if (ours && (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)))
        webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_init_notification_permissions(WebKitWebContext* ctx, gpointer) {
    const Owned<WebKitSecurityOrigin, webkit_security_origin_unref> origin(
        webkit_security_origin_new_for_uri(kEntryUrl.data()));
    // The list only borrows the origin, which its own owner releases; freeing the elements here as
    // well would release it twice.
    const Owned<GList, g_list_free> allowed(g_list_append(nullptr, origin.get()));
    webkit_web_context_initialize_notification_permissions(ctx, allowed.get(), nullptr);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Walks a copy, since removing an item changes the menu's own list under the loop.
    const Owned<GList, g_list_free> items(g_list_copy(webkit_context_menu_get_items(menu)));
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (!context_menu_keeps(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    // TRUE keeps an empty menu from being shown.
    return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

NavigationVerdict navigation_verdict(const NavigationRequest& r) {
    // Only a plain navigation loads in the view. Our own URL asked for in a new window goes on to
    // the tests below.
    if (r.type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_uri(r.uri)) return NavigationVerdict::load;
    // window.open is no link click, so for a new window the gesture alone is enough. A clicked
    // outside link opens outside if opener_url_allowed agrees; a script that sets the location to
    // the same URL without a gesture is ignored.
    const bool user_link = r.user_gesture &&
                           (r.type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || r.link_clicked);
    if (user_link && r.uri && opener_url_allowed(r.uri)) return NavigationVerdict::open_outside;
    return NavigationVerdict::ignore;
}

bool context_menu_keeps(WebKitContextMenuAction action) {
    // Keep the editing items; drop everything that navigates, downloads or opens windows.
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return true;
        // Separators carry none of the actions above, so they go too.
        default: return false;
    }
}

void apply_context_policy(WebKitWebContext* context) {
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_init_notification_permissions),
                     nullptr);
    // Downloads can start in ways that pass no navigation decision, so they are cancelled here for
    // the whole context.
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }),
                     nullptr);
}

void apply_view_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    // Without a widget from this handler WebKit opens no new view.
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    // The UI zooms its terminals itself; the view's own zoom never acts.
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
                         // Setting the zoom sends this signal again; the test ends that second
                         // round, as the level is then 1.0.
                         if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(v)) != 1.0)
                             webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(v), 1.0);
                     }),
                     nullptr);
}

}  // namespace morvalen::host
