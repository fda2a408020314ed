#include "app/run_app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
#include "base/log.hpp"
#include "base/task_pool.hpp"
#include "base/threads.hpp"
#include "host/icon.hpp"
#include "host/identity.hpp"
#include "host/single_instance.hpp"
#include "host/web_host.hpp"
#include "platform/secret_store_factory.hpp"
#include "session/output_flow.hpp"

namespace morvalen::host {
namespace {

constexpr int kStartFailed = 101;
// The way out waits this long for sessions and tasks to end: a local shell has half a
// second to go before it is killed, an SSH session sends its close and an SFTP
// connection its end to a server that may be slow to take them.
constexpr std::chrono::seconds kShutdownBound{5};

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
        app,
        [&dispatcher](std::string_view name, json args, Reply reply) {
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
    post_to_main([&app, &host] {
        app_setup(app);
        host.read_output(*app.output);
    });
    gtk_main();

    // The way out: the sessions and connections the page had open end, the workers
    // and the sessions' threads are joined, and what the process holds is released in
    // the reverse order of its making. A peer that holds a thread past the bound is
    // left behind, with the process.
    state.host = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kShutdownBound;
    dispatcher.page_gone();
    const bool tasks_ended = pool.stop(deadline);
    const bool threads_ended = join_owned_threads(deadline);
    if (state.single_instance.primary()) ::unlink(state.single_instance.socket_path().c_str());
    if (!tasks_ended || !threads_ended) {
        log::warn("app", "threads still running after " + std::to_string(kShutdownBound.count()) + " s (" +
                             std::to_string(owned_threads_running()) + " of sessions and lookups" +
                             (tasks_ended ? "" : ", and tasks") + "): leaving without them");
        std::fflush(stdout);
        ::_exit(0);
    }
    log::debug("app", "every thread ended; releasing the rest");
    return 0;
}

}  // namespace morvalen::host
