#include "ssh/resolve.hpp"

#include "ssh/detail/config_api.hpp"

namespace morvalen::ssh {

Result<ConnectParams> resolve_saved_server(App& app, std::string_view id) {
    auto config = config::load_config_file();
    if (!config) return config.error();
    const config::Server* server = nullptr;
    for (const auto& s : config->servers) {
        if (s.id == id) {
            server = &s;
            break;
        }
    }
    if (!server) return err("server not found");

    ConnectParams p;
    p.host = server->host;
    p.port = server->port;
    p.user = server->user;
    p.auth = server->auth;
    p.server_id = server->id;
    p.key_path = server->key_ref;
    p.jump_server_id = server->jump;
    if (p.auth == "password" || p.auth == "key") {
        auto secret = config::get_secret(app, server->id);
        if (!secret) return secret.error();
        (p.auth == "password" ? p.password : p.passphrase) = std::move(*secret);
    }
    // term, cols, rows, startup and the preset keep their defaults: callers of a
    // saved server's connection open no terminal of the server's own settings.
    return p;
}

}  // namespace morvalen::ssh
