/*
 * Passes reads, writes and removals of a server's secret to the store in app.secrets, or answers
 * with an error naming the step when there is no store. The store's own results and errors are
 * returned unchanged.
 */
#include "config/secrets.hpp"

#include "platform/secret_store.hpp"

namespace morvalen::config {
namespace {
constexpr std::string_view kNoStore = "no credential store is available";
}

Result<std::optional<std::string>> get_secret(App& app, std::string_view server_id) {
    if (!app.secrets) return err("keyring get: " + std::string(kNoStore));
    return app.secrets->get(server_id);
}

Result<void> set_secret(App& app, std::string_view server_id, std::string_view secret) {
    if (!app.secrets) return err("keyring set: " + std::string(kNoStore));
    return app.secrets->set(server_id, secret);
}

Result<void> delete_secret(App& app, std::string_view server_id) {
    if (!app.secrets) return err("keyring delete: " + std::string(kNoStore));
    return app.secrets->remove(server_id);
}

}  // namespace morvalen::config
