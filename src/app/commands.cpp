/*
 * Answers the page's questions about the start-up folder and the platform's folder verb, wrapping
 * each result as JSON. A missing folder and a successful change both give null, while a bad
 * argument or a failed installation comes back as an error.
 */
#include "app/commands.hpp"

#include "app/startup.hpp"
#include "paste/png_encode.hpp"
#include "platform/desktop_verb.hpp"

namespace morvalen {

Result<json> cmd_take_initial_cwd(const Args&, App&) {
    auto folder = take_initial_cwd();
    if (!folder) return json(nullptr);
    return json(std::move(*folder));
}
Result<json> cmd_set_context_menu(const Args& args, App& app) {
    auto enabled = args.boolean("enabled");
    if (!enabled) return enabled.error();
    if (*enabled) {
        std::vector<platform::VerbIcon> icons;
        if (app.icon_rgba)
            for (int size : platform::kVerbIconSizes) {
                const auto rgba = app.icon_rgba(size);
                // A size that cannot be encoded is left out, so the verb may be installed with
                // fewer icons or none.
                if (auto png = encode_png_rgba(rgba, size, size)) icons.push_back({size, std::move(*png)});
            }
        if (auto done = platform::install_folder_verb(icons); !done) return done.error();
    } else {
        platform::remove_folder_verb();
    }
    return json(nullptr);
}
Result<json> cmd_context_menu_installed(const Args&, App&) { return json(platform::folder_verb_installed()); }
}  // namespace morvalen
