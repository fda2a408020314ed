/*
 * Builds the web context, then the view in it, then the window around the view, and loads the
 * entry page last. The signal handlers get this object as their data, so it must stay in place
 * while the widgets live. A close request first asks the page whether it listens; close() destroys
 * the window, and the destroy handler clears the pointers, tells the closed hook and ends the main
 * loop.
 */
#include "host/main_window.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/asset_scheme.hpp"
#include "host/bridge_protocol.hpp"
#include "host/engine_memory.hpp"
#include "host/icon.hpp"
#include "host/identity.hpp"
#include "host/navigation.hpp"
#include "platform/paths.hpp"

namespace morvalen::host {
namespace fs = std::filesystem;
namespace {

fs::path xdg_dir(const char* var, const char* fallback) {
    // Only an absolute path counts: XDG_CACHE_HOME=cache is passed over, and the folder becomes
    // .cache under the home folder. An unset or empty HOME falls back to GLib's answer.
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : g_get_home_dir()) / fallback;
}

GdkPixbuf* icon_pixbuf(int size) {
    // The pixbuf uses these bytes without copying them, so the vector lives on the heap until the
    // pixbuf's destroy callback deletes it.
    auto* data = new std::vector<std::uint8_t>(icon_rgba(size));
    return gdk_pixbuf_new_from_data(
        data->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
        [](guchar*, gpointer d) { delete static_cast<std::vector<std::uint8_t>*>(d); }, data);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    const Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), kProductName.data());
    webkit_application_info_set_version(info.get(), 1, 2, 0);
    webkit_automation_session_set_application_info(session, info.get());
    // The session asks for a view to drive and gets the window's own one, which make_view created
    // as controlled by automation, as WebKit requires.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                         return static_cast<MainWindow*>(self)->view();
                     }),
                     self);
}

}  // namespace

Result<void> MainWindow::make_context() {
    hold_freed_engine_memory();
    const fs::path data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier / "webview";
    const fs::path cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / kAppIdentifier / "webview";
    std::error_code ec;
    // A folder that is already there is no error. This one is made first because a failure here
    // can still be reported to the caller of open.
    fs::create_directories(data_dir, ec);
    if (ec) return err("cannot create the web view's data folder " + data_dir.string() + ": " + ec.message());
    // Applied on each start, so a folder that already existed with wider rights is narrowed as
    // well.
    fs::permissions(data_dir, fs::perms::owner_all, ec);

    const GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    // The context keeps its own reference to the manager; the local one may go at the end of the
    // function.
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitWebContext* context = context_.get();

    // The web process loads our module from beside the program, where there is one.
    if (auto dir = platform::executable_dir()) {
        const fs::path modules = *dir / "web-process";
        if (fs::is_directory(modules)) webkit_web_context_set_web_extensions_directory(context, modules.c_str());
    }
    // The scheme has to be known before open loads the entry page, whose URL uses it.
    register_asset_scheme(context);
    apply_context_policy(context);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
}

void MainWindow::make_view(const std::string& bridge_script) {
    const GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    const std::string allow = std::string(kOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    if (!bridge_script.empty()) {
        // Injected at document start, so the bridge is there before the page's own scripts run;
        // frames inside the page do not get it.
        const Owned<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
        webkit_user_content_manager_add_script(ucm.get(), script.get());
    }
    const std::string handler(bridge::kMessageHandler);
    webkit_user_content_manager_register_script_message_handler(ucm.get(), handler.c_str());
    // The part after "::" must be the registered handler's name, or the signal never reaches this
    // callback.
    g_signal_connect(ucm.get(), ("script-message-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         // The value belongs to the result, so a hook that keeps it beyond the
                         // call must take its own reference.
                         static_cast<MainWindow*>(self)->hooks_.message(webkit_javascript_result_get_js_value(result));
                     }),
                     this);

    const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_html5_local_storage(settings.get(), TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // The inspector and the console on stdout are on only in automation runs.
    webkit_settings_set_enable_developer_extras(settings.get(), automation_);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), automation_);

    // The context, the content manager and the automation flag can be given only at construction,
    // hence g_object_new rather than setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                                         gboolean(automation_), nullptr));
    // GDK wants each colour as a share of 1: 13 becomes about 0.051.
    const GdkRGBA bg{kMainWindow.bg_red / 255.0, kMainWindow.bg_green / 255.0, kMainWindow.bg_blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);

    apply_view_policy(view_);
    g_signal_connect(view_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<MainWindow*>(self)->close(); }), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                         // The hook runs before the new load starts, so page_ended comes ahead of
                         // the page_committed of the page that replaces the dead one.
                         static_cast<MainWindow*>(self)->hooks_.page_ended();
                         webkit_web_view_load_uri(v, kEntryUrl.data());
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         // Each load passes several stages; only the commit, when the new document
                         // takes the old one's place, is passed on.
                         if (e == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(self)->hooks_.page_committed();
                     }),
                     this);
    drag_.attach(view_);
}

void MainWindow::make_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    // The style sheet below finds the window by this name; change both together.
    gtk_widget_set_name(window_, "morvalen-main");
    const GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    // The same colour as kMainWindow's background: 13, 17, 23 is 0d, 11, 17 in hex. Change them
    // together, or window and view differ before the page paints.
    gtk_css_provider_load_from_data(css.get(), "#morvalen-main { background-color: #0d1117; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_window_set_title(w, kMainWindow.title.data());
    gtk_window_set_role(w, kMainWindow.label.data());
    gtk_window_set_default_size(w, kMainWindow.width, kMainWindow.height);
    gtk_window_set_resizable(w, kMainWindow.resizable);
    GdkGeometry geometry{};
    geometry.min_width = kMainWindow.min_width;
    geometry.min_height = kMainWindow.min_height;
    // The flag names the fields GTK reads, so the zeros left in the rest of the geometry set no
    // limit.
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // GTK takes its own references to the icons, so this list and ours are released when the
    // function ends.
    const GObjectList icons([] {
        GList* list = nullptr;
        for (int size : {32, 128, 256}) list = g_list_append(list, icon_pixbuf(size));
        return list;
    }());
    gtk_window_set_icon_list(w, icons.get());
    gtk_window_set_default_icon_list(icons.get());

    // The window takes over the new view's floating reference, so the view ends with the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* mw = static_cast<MainWindow*>(self);
                         // Cleared before the hook runs: a hook that asks for the window or view
                         // gets null, and one that calls close() returns at once.
                         mw->window_ = nullptr;
                         mw->view_ = nullptr;
                         mw->hooks_.closed();
                         gtk_main_quit();
                     }),
                     this);
    caret_rest_.start(window_);
}

Result<void> MainWindow::open(const std::string& bridge_script, Hooks hooks) {
    // Stored before any signal is connected. The handlers call the hooks without a check, so all
    // four must be set; an empty one would throw.
    hooks_ = std::move(hooks);
    if (auto made = make_context(); !made) return made;
    make_view(bridge_script);
    make_window();
    webkit_web_view_load_uri(view_, kEntryUrl.data());
    gtk_widget_show_all(window_);
    return {};
}

void MainWindow::close() {
    if (!window_ || closing_) return;
    // Set before the destroy, so that a second close() from a handler it sets off does nothing.
    closing_ = true;
    gtk_widget_destroy(window_);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* mw = static_cast<MainWindow*>(self);
    // FALSE lets GTK destroy the window by itself. That is the way when a close is under way or
    // the view shows no page of ours, for then there is nobody to ask.
    if (mw->closing_ || !is_our_uri(webkit_web_view_get_uri(mw->view_))) return FALSE;
    // With a close-requested listener the page decides (and destroys the window itself).
    webkit_web_view_evaluate_javascript(
        mw->view_, bridge::kListensForClose.data(), static_cast<gssize>(bridge::kListensForClose.size()), nullptr,
        nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* mw = static_cast<MainWindow*>(data);
            const GObjectPtr<JSCValue> v(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            // A failed evaluation gives no value and counts as "no listener", so a broken page
            // cannot keep the window open.
            const bool listened = v && jsc_value_is_boolean(v.get()) && jsc_value_to_boolean(v.get());
            if (listened) mw->sink_.emit("close-requested", "null");
            else mw->close();
        },
        mw);
    // The answer comes later; TRUE keeps the window until then.
    return TRUE;
}

}  // namespace morvalen::host
