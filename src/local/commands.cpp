#include "local/commands.hpp"

#include "local/params.hpp"
#include "local/session.hpp"
#include "session/manager.hpp"

namespace morvalen::local {

Result<json> cmd_local_connect(const Args& args, App& app) {
    auto params = args.record("params", read_local_params);
    if (!params) return params.error();
    auto opened = open_local_session(*params, *app.output);
    if (!opened) return opened.error();
    // Output, even the end event, may already have left: the page holds it until
    // it knows the id.
    app.sessions->register_session(opened->id, std::move(opened->sender));
    return json(std::move(opened->id));
}

}  // namespace morvalen::local
