#include "ssh/commands.hpp"

#include "session/manager.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/detail/config_api.hpp"
#include "ssh/open_session.hpp"

namespace morvalen::ssh {

Result<json> cmd_ssh_connect(const Args& args, App& app) {
    auto params = args.record("params", read_connect_params);
    if (!params) return params.error();

    // The stored secret only fills what the page left out; a sent value, even an
    // empty one, is never replaced.
    if (params->server_id) {
        std::optional<std::string>* slot = nullptr;
        if (params->auth == "key" && !params->passphrase) slot = &params->passphrase;
        if (params->auth == "password" && !params->password) slot = &params->password;
        if (slot) {
            auto secret = config::get_secret(app, *params->server_id);
            if (!secret) return secret.error();
            *slot = std::move(*secret);
        }
    }

    auto opened = open_ssh_session(app, *params);
    if (!opened) return opened.error();
    app.sessions->register_session(opened->id, std::move(opened->sender));
    return json(opened->id);
}

}  // namespace morvalen::ssh
