/*
 * Routes a plugin call to the function for its plugin by comparing names, and implements the event
 * and app plugins itself. The reply callback is moved into the one handler that is picked, so it
 * must not be used here afterwards; a name that matches nothing is answered with an error.
 */
#include "host/plugins/plugins.hpp"

#include "host/identity.hpp"
#include "host/plugins/args.hpp"

namespace morvalen::host {

void run_plugin(const PluginContext& ctx, const PluginCall& call, const json& args, Reply done) {
    const std::string plugin(call.plugin), op(call.operation);
    if (plugin == "dialog") return dialog_op(ctx.window, op, args, std::move(done));
    if (plugin == "opener") return opener_op(op, args, std::move(done));
    if (plugin == "clipboard") return clipboard_op(op, args, std::move(done));
    if (plugin == "window") return window_op(ctx, op, args, std::move(done));
    if (plugin == "notification") return notification_op(ctx.view, op, args, std::move(done));
    if (plugin == "event") return event_op(*ctx.sink, op, args, std::move(done));
    if (plugin == "app") return app_op(op, std::move(done));
    done(err(plugin + "." + op + " is not available in this build"));
}

void event_op(EventSink& sink, const std::string& op, const json& args, Reply done) {
    if (op == "emit" || op == "emit_to") {
        const std::string name = text_arg(args, "event");
        if (name.empty()) return done(err("event." + op + ": missing event"));
        const auto p = args.is_object() ? args.find("payload") : args.end();
        // The sink is given JSON text, so a missing payload becomes the text null. With the
        // replace handler invalid UTF-8 turns into U+FFFD, where dump's default would throw.
        sink.emit(name, p == args.end() ? "null" : p->dump(-1, ' ', false, json::error_handler_t::replace));
        return done(json(nullptr));
    }
    // The page listens through window.__morvalen.listen; nothing to hold here.
    done(json(nullptr));
}

void app_op(const std::string& op, Reply done) {
    if (op == "name") return done(json(kProductName));
    if (op == "version") return done(json(kVersion));
    if (op == "identifier") return done(json(kAppIdentifier));
    // The version of the WebKit library in use at run time: 2, 44 and 1 give "2.44.1".
    if (op == "framework_version")
        return done(json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                         "." + std::to_string(webkit_get_micro_version())));
    if (op == "supports_multiple_windows") return done(json(false));
    done(err("app." + op + " is not available in this build"));
}

}  // namespace morvalen::host
