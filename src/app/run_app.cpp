#include "app/run_app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "base/app.hpp"
#include "base/task_pool.hpp"
#include "host/icon.hpp"
#include "host/identity.hpp"
#include "host/single_instance.hpp"
#include "host/web_host.hpp"
#include "platform/secret_store_factory.hpp"


namespace morvalen::host {
namespace {

constexpr int kStartFailed = 101;

std::string working_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

// What start-up hands to the single-instance channel and, later, to the window.
struct BuildState {
    std::vector<std::string> args;
    SingleInstance single_instance;
    WebHost* host = nullptr;
    int exit_code = 0;
};

// false ends the start-up: another instance runs and has this launch (exit_code says how).
bool init_single_instance(BuildState& s) {
    auto dir = single_instance_dir();
    if (!dir) return true;  // no place for the channel: run as an instance of our own
    ForwardedLaunch self{s.args, working_folder(), {}};
    // The launcher's token lets the running instance take the focus on this launch's behalf.
    for (const char* var : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* v = std::getenv(var); v && *v && self.activation.empty()) self.activation = v;
    // Launches that arrive while the window is still being built wait on the loop.
    const auto role = s.single_instance.start(*dir, kAppIdentifier, self, [&s](ForwardedLaunch launch) {
        post_to_main([&s, launch = std::move(launch)]() mutable {
            if (s.host) s.host->on_second_instance(launch, forwarded_folder(launch));
        });
    });
    if (role == SingleInstance::Role::Forwarded) {
        s.exit_code = 0;
        return false;
    }
    return true;
}

}  // namespace

int run_app(int argc, char** argv) {
    BuildState state;
    state.args.assign(argv, argv + argc);
    if (auto cwd = parse_cwd_arg(state.args)) store_initial_cwd(std::move(*cwd));
    HostOptions options;
    // Remote control only as the program's own first option, never from further down the line.
    options.automation = state.args.size() > 1 && state.args[1] == "--automation";

    // Single instance acts before anything else: a later launch hands over and ends here,
    // before any window. The host answers the page's opener, dialog, notification and
    // clipboard calls itself, checked against the permission set.
    if (!init_single_instance(state)) return state.exit_code;

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "morvalen: error while running the application: cannot open the display\n");
        return kStartFailed;
    }

    TaskPool pool;
    App app;
    app.pool = &pool;
    Dispatcher dispatcher(app);
    options.page_gone = [&dispatcher] { dispatcher.page_gone(); };
    WebHost host(
        app, [&dispatcher](std::string_view name, json args, Reply reply) {
            dispatcher.call(name, std::move(args), std::move(reply));
        },
        options);
    app.events = &host.events();
    host.install_clipboard_reader();
    app.icon_rgba = icon_rgba;
    const auto secrets = platform::make_system_secret_store();
    app.secrets = secrets.get();
    state.host = &host;

    if (auto opened = host.open_main_window(); !opened) {
        std::fprintf(stderr, "morvalen: error while running the application: %s\n", opened.error().text.c_str());
        return kStartFailed;
    }
    // Setup runs on the loop, before the page can send its first command.
    post_to_main([&app] { app_setup(app); });
    gtk_main();

    // Sessions end with the process; nothing waits for running tasks.
    state.host = nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    if (state.single_instance.primary()) ::unlink(state.single_instance.socket_path().c_str());
    ::_exit(0);
}

}  // namespace morvalen::host
