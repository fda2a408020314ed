/*
 * Answers notification requests: permission questions are granted outright, while notify and show
 * become a one-line script that is run in the view. The reply goes out as soon as the script is
 * handed over, without waiting for it to run.
 */
#include "host/plugins/args.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {

std::string notification_script(const json& args) {
    const json opts = {{"body", text_arg(args, "body")}};
    // dump() quotes and escapes the texts, so quotes inside a title cannot end the literal early.
    return "new Notification(" + json(text_arg(args, "title")).dump() + "," + opts.dump() + ");";
}

void notification_op(WebKitWebView* view, const std::string& op, const json& args, Reply done) {
    if (op == "is_permission_granted") return done(json(true));
    if (op == "request_permission" || op == "permission_state") return done(json("granted"));
    if (op == "notify" || op == "show") {
        // Through the page's own notification object, which WebKit shows on the desktop.
        const std::string script = notification_script(args);
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return done(json(nullptr));
    }
    done(err("notification." + op + " is not available in this build"));
}

}  // namespace morvalen::host
