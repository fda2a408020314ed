/*
 * Fills the handle's empty shared slots; `events` must already be set, because the output flow is
 * built from its current value.
 */
#include "app/setup.hpp"

#include "session/manager.hpp"
#include "session/output_flow.hpp"
#include "sftp/manager.hpp"

namespace morvalen {

void app_setup(App& app) {
    if (!app.sessions) app.sessions = std::make_shared<session::SessionManager>();
    if (!app.output) app.output = std::make_shared<session::OutputFlow>(app.events);
    if (!app.sftp) app.sftp = std::make_shared<sftp::SftpManager>();
}

}  // namespace morvalen
