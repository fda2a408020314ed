#include "lib/commands.hpp"

#include "lib/not_available.hpp"
#include "lib/startup.hpp"

namespace morvalen {

Result<json> cmd_take_initial_cwd(const Args&, App&) {
    auto folder = take_initial_cwd();
    if (!folder) return json(nullptr);
    return json(std::move(*folder));
}
Result<json> cmd_set_context_menu(const Args& args, App&) {
    if (auto enabled = args.boolean("enabled"); !enabled) return enabled.error();
    return not_available("set_context_menu");
}
Result<json> cmd_context_menu_installed(const Args&, App&) { return not_available("context_menu_installed"); }
Result<json> cmd_upload_clipboard_image(const Args&, App&) { return not_available("upload_clipboard_image"); }
Result<json> cmd_upload_image_bytes(const Args&, App&) { return not_available("upload_image_bytes"); }
Result<json> cmd_upload_local_image(const Args&, App&) { return not_available("upload_local_image"); }
Result<json> cmd_clear_paste_images(const Args&, App&) { return not_available("clear_paste_images"); }

}  // namespace morvalen
