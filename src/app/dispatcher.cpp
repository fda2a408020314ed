/*
 * Finds a command by name in one constant table and runs it by kind: on the calling thread, on the
 * pool, or its first part here and the rest on the pool. Whichever step finishes the command gives
 * the reply, and a std::exception on the way becomes an error reply. A page counter ties the two
 * threads together: page_gone raises it, and a pool command that finds it changed releases what it
 * has just opened.
 */
#include "app/dispatcher.hpp"

#include <memory>

#include "app/commands.hpp"
#include "config/commands.hpp"
#include "local/commands.hpp"
#include "paste/commands.hpp"
#include "session/commands.hpp"
#include "session/manager.hpp"
#include "session/output_flow.hpp"
#include "sftp/commands.hpp"
#include "sftp/manager.hpp"
#include "ssh/commands.hpp"
#include "usage/commands.hpp"

namespace morvalen {
namespace {

using K = CommandKind;

// A session the page no longer reads: nothing waits for its output any more.
void forget_output(const std::string& id, App& app) {
    if (app.output) app.output->forget(id);
}

// Called on a pool worker with the value of a finished connect command. A value that is not a
// string, or an App without sessions, leaves nothing to do.
void release_session(const json& value, App& app) {
    if (!value.is_string() || !app.sessions) return;
    app.sessions->disconnect(value.get<std::string>());
    forget_output(value.get<std::string>(), app);
}

void release_sftp(const json& value, App& app) {
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string() || !app.sftp) return;
    // Held until the closing brace. If it is the last reference, the connection ends here, on the
    // worker, where waiting does not block the main thread.
    auto released = app.sftp->remove(value["id"].get<std::string>());
}

// The columns follow CommandSpec: name, kind, body, release, split. A Split entry therefore needs
// two nulls before its function, and the three commands that open something name their release in
// fourth place.
constexpr CommandSpec kCommands[] = {
    {"load_config", K::Sync, config::cmd_load_config},
    {"save_server", K::Sync, config::cmd_save_server},
    {"delete_server", K::Split, nullptr, nullptr, config::cmd_delete_server},
    {"save_server_order", K::Sync, config::cmd_save_server_order},
    {"save_folders", K::Sync, config::cmd_save_folders},
    {"save_settings", K::Sync, config::cmd_save_settings},
    {"config_path", K::Sync, config::cmd_config_path},
    {"import_ssh_config", K::Sync, config::cmd_import_ssh_config},
    {"set_secret", K::Async, config::cmd_set_secret},
    {"has_secret", K::Async, config::cmd_has_secret},
    {"forget_host_key", K::Sync, config::cmd_forget_host_key},
    {"take_initial_cwd", K::Sync, cmd_take_initial_cwd},
    {"set_context_menu", K::Sync, cmd_set_context_menu},
    {"context_menu_installed", K::Sync, cmd_context_menu_installed},
    {"ssh_connect", K::Async, ssh::cmd_ssh_connect, release_session},
    {"local_connect", K::Async, local::cmd_local_connect, release_session},
    {"ssh_send", K::Input, session::cmd_ssh_send},
    {"ssh_resize", K::Input, session::cmd_ssh_resize},
    {"ssh_disconnect", K::Input, session::cmd_ssh_disconnect},
    {"sftp_connect", K::Async, sftp::cmd_sftp_connect, release_sftp},
    {"sftp_list", K::Async, sftp::cmd_sftp_list},
    {"sftp_download", K::Async, sftp::cmd_sftp_download},
    {"sftp_upload", K::Async, sftp::cmd_sftp_upload},
    {"sftp_mkdir", K::Async, sftp::cmd_sftp_mkdir},
    {"sftp_remove", K::Async, sftp::cmd_sftp_remove},
    {"sftp_disconnect", K::Async, sftp::cmd_sftp_disconnect},
    {"upload_clipboard_image", K::Async, cmd_upload_clipboard_image},
    {"upload_image_bytes", K::Async, cmd_upload_image_bytes},
    {"upload_local_image", K::Async, cmd_upload_local_image},
    {"clear_paste_images", K::Async, cmd_clear_paste_images},
    {"usage_today", K::Async, usage::cmd_usage_today},
};
// Has to change along with the table, or the build stops.
static_assert(std::size(kCommands) == 31);

// Exceptions from libraries are caught where they are called; this is the last fence.
template <class F>
auto fenced(const CommandSpec& spec, F&& run) -> decltype(run()) {
    // Serves both result types, Result<json> from a body and Result<PoolStep> from a split. Only
    // types derived from std::exception are caught; anything else passes through.
    try {
        return run();
    } catch (const std::exception& e) {
        // A body of usage_today that throws "bad" is answered with "usage_today: bad".
        return err(std::string(spec.name) + ": " + e.what());
    }
}

Result<json> run_body(const CommandSpec& spec, const json& args, App& app) {
    return fenced(spec, [&] { return spec.body(Args(spec.name, args), app); });
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool Dispatcher::invoke(std::string_view name, json args, Reply reply) {
    const CommandSpec* spec = nullptr;
    for (const auto& c : kCommands)
        if (c.name == name) {
            spec = &c;
            break;
        }
    // Nothing has been answered yet, so the caller still has to do it, as call() does.
    if (!spec) return false;
    switch (spec->kind) {
        case K::Sync:
        case K::Input: reply(run_body(*spec, args, app_)); break;
        case K::Async: {
            // Arguments and reply share one block, so copying the task copies a pointer and not
            // the JSON.
            auto shared = std::make_shared<std::pair<json, Reply>>(std::move(args), std::move(reply));
            // page_ is read now, at dispatch, not when a worker picks the task up. Opened at 0 and
            // finished after page_gone made it 1, the command is seen as orphaned even if it had
            // only been queued.
            app_.pool->post([this, spec, shared, opened_for = page_.load()] {
                auto result = run_body(*spec, shared->first, app_);
                // Opened for a page that went meanwhile: nobody would ever end it.
                if (result && spec->release && page_.load() != opened_for) spec->release(*result, app_);
                shared->second(std::move(result));
            });
            break;
        }
        case K::Split: {
            // The step runs after args is gone, so it must own whatever it needs from them.
            auto step = fenced(*spec, [&] { return spec->split(Args(spec->name, args), app_); });
            if (!step) {
                // When the first part fails, the error is the whole answer and nothing goes to the
                // pool.
                reply(step.error());
                break;
            }
            app_.pool->post([spec, step = std::move(*step), reply = std::move(reply)] { reply(fenced(*spec, step)); });
            break;
        }
    }
    return true;
}

void Dispatcher::page_gone() {
    // Counted first: a command that opens after this sees it and ends what it opened.
    page_.fetch_add(1);
    if (app_.sessions)
        for (const auto& id : app_.sessions->disconnect_all()) forget_output(id, app_);
    if (app_.sftp && app_.pool) {
        // Their last references end the connections, on a worker: an end may wait on its server.
        app_.pool->post([conns = app_.sftp->remove_all()] {});
    }
}

void Dispatcher::call(std::string_view name, json args, Reply reply) {
    // invoke gets a copy of reply, which leaves this one usable for an unknown name.
    if (!invoke(name, std::move(args), reply)) reply(err(command_not_found(name)));
}

}  // namespace morvalen
