/*
 * Opens a URL or a local path with the desktop's default handler. A URL goes straight to the
 * launch, while a path is first picked from the arguments, checked for existence and turned into a
 * file URI, so both end in launch_uri and share its error text.
 */
#include <filesystem>

#include "host/gobject_ptr.hpp"
#include "host/plugins/args.hpp"
#include "host/plugins/plugins.hpp"

namespace morvalen::host {
namespace fs = std::filesystem;

Result<json> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        const GErrorPtr failed(error);
        return err("failed to open " + uri + ": " + (failed ? failed->message : "unknown error"));
    }
    return json(nullptr);
}

Result<std::string> opener_path(const std::string& op, const json& args) {
    std::string path = text_arg(args, "path");
    // Arguments that are not an object give end() here, which counts as having no "paths".
    if (path.empty())
        if (const auto p = args.is_object() ? args.find("paths") : args.end();
            p != args.end() && p->is_array() && !p->empty() && (*p)[0].is_string())
            path = (*p)[0].get<std::string>();
    if (path.empty()) return err("opener." + op + ": missing path");
    std::error_code ec;
    if (!fs::exists(path, ec)) return err("failed to open " + path + ": no such file or folder");
    // Made absolute first, because a bare relative name has an empty parent: notes.txt in /home/u
    // gives /home/u.
    if (op == "reveal_item_in_dir") path = fs::absolute(path, ec).parent_path().string();
    return path;
}

void opener_op(const std::string& op, const json& args, Reply done) {
    if (op == "open_url") return done(launch_uri(text_arg(args, "url")));
    auto path = opener_path(op, args);
    if (!path) return done(std::move(path).error());
    const GObjectPtr<GFile> file(g_file_new_for_path(path->c_str()));
    const GText uri(g_file_get_uri(file.get()));
    done(launch_uri(uri.get()));
}

}  // namespace morvalen::host
