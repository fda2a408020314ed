// Command bodies of the start-up folder and the folder verb.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen {

Result<json> cmd_take_initial_cwd(const Args& args, App& app);
Result<json> cmd_set_context_menu(const Args& args, App& app);
Result<json> cmd_context_menu_installed(const Args& args, App& app);

}  // namespace morvalen
