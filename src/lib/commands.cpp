/*
 * Implements the commands for the initial folder, the folder verb and pasted images. The first two
 * groups turn the results of the startup and platform calls into JSON, and the image commands
 * answer through not_available with their own names.
 */
#include "lib/commands.hpp"

#include "lib/not_available.hpp"
#include "lib/startup.hpp"
#include "platform/desktop_verb.hpp"

namespace morvalen {

Result<json> cmd_take_initial_cwd(const Args&, App&) {
    auto folder = take_initial_cwd();
    // Having no folder is a normal outcome, answered with null rather than an error.
    if (!folder) return json(nullptr);
    return json(std::move(*folder));
}
Result<json> cmd_set_context_menu(const Args& args, App&) {
    auto enabled = args.boolean("enabled");
    if (!enabled) return enabled.error();
    // Installing can fail and passes its error on; removing has no result to check here.
    if (*enabled) {
        if (auto done = platform::install_folder_verb(); !done) return done.error();
    } else {
        platform::remove_folder_verb();
    }
    return json(nullptr);
}
Result<json> cmd_context_menu_installed(const Args&, App&) { return json(platform::folder_verb_installed()); }
Result<json> cmd_upload_clipboard_image(const Args&, App&) { return not_available("upload_clipboard_image"); }
Result<json> cmd_upload_image_bytes(const Args&, App&) { return not_available("upload_image_bytes"); }
Result<json> cmd_upload_local_image(const Args&, App&) { return not_available("upload_local_image"); }
Result<json> cmd_clear_paste_images(const Args&, App&) { return not_available("clear_paste_images"); }

}  // namespace morvalen
