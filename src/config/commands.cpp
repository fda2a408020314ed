#include "config/commands.hpp"

#include "lib/not_available.hpp"

namespace morvalen::config {

Result<json> cmd_load_config(const Args&, App&) { return not_available("load_config"); }
Result<json> cmd_save_server(const Args&, App&) { return not_available("save_server"); }
Result<json> cmd_delete_server(const Args&, App&) { return not_available("delete_server"); }
Result<json> cmd_save_server_order(const Args&, App&) { return not_available("save_server_order"); }
Result<json> cmd_save_folders(const Args&, App&) { return not_available("save_folders"); }
Result<json> cmd_save_settings(const Args&, App&) { return not_available("save_settings"); }
Result<json> cmd_config_path(const Args&, App&) { return not_available("config_path"); }
Result<json> cmd_import_ssh_config(const Args&, App&) { return not_available("import_ssh_config"); }
Result<json> cmd_set_secret(const Args&, App&) { return not_available("set_secret"); }
Result<json> cmd_has_secret(const Args& args, App&) {
    if (auto id = args.text("serverId"); !id) return id.error();
    return not_available("has_secret");
}
Result<json> cmd_forget_host_key(const Args& args, App&) {
    if (auto host = args.text("host"); !host) return host.error();
    if (auto port = args.u16("port"); !port) return port.error();
    return not_available("forget_host_key");
}

}  // namespace morvalen::config
