// Command bodies of src/config.
#pragma once

#include <functional>

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen::config {

Result<json> cmd_load_config(const Args& args, App& app);
Result<json> cmd_save_server(const Args& args, App& app);
// Removes the record on the calling thread; gives the credential step for the pool.
Result<std::function<Result<json>()>> cmd_delete_server(const Args& args, App& app);
Result<json> cmd_save_server_order(const Args& args, App& app);
Result<json> cmd_save_folders(const Args& args, App& app);
Result<json> cmd_save_settings(const Args& args, App& app);
Result<json> cmd_config_path(const Args& args, App& app);
Result<json> cmd_import_ssh_config(const Args& args, App& app);
Result<json> cmd_set_secret(const Args& args, App& app);
Result<json> cmd_has_secret(const Args& args, App& app);
Result<json> cmd_forget_host_key(const Args& args, App& app);

}  // namespace morvalen::config
