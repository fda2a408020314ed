// Command bodies of src/lib.
#pragma once

#include "lib/args.hpp"
#include "lib/app.hpp"

namespace morvalen {

// Declares command bodies of one shape: the arguments are read from args, the application's state
// comes in through app, and the result is either a JSON answer or an error.
Result<json> cmd_take_initial_cwd(const Args& args, App& app);
Result<json> cmd_set_context_menu(const Args& args, App& app);
Result<json> cmd_context_menu_installed(const Args& args, App& app);
Result<json> cmd_upload_clipboard_image(const Args& args, App& app);
Result<json> cmd_upload_image_bytes(const Args& args, App& app);
Result<json> cmd_upload_local_image(const Args& args, App& app);
Result<json> cmd_clear_paste_images(const Args& args, App& app);

}  // namespace morvalen
