// Command bodies of image paste: the clipboard, bytes and local files, and clearing.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen {

Result<json> cmd_upload_clipboard_image(const Args& args, App& app);
Result<json> cmd_upload_image_bytes(const Args& args, App& app);
Result<json> cmd_upload_local_image(const Args& args, App& app);
Result<json> cmd_clear_paste_images(const Args& args, App& app);

}  // namespace morvalen
