#include "session/commands.hpp"

#include "base/base64.hpp"
#include "session/manager.hpp"
#include "session/output_flow.hpp"

namespace morvalen::session {

Result<json> cmd_ssh_send(const Args& args, App& app) {
    auto id = args.text("sessionId");
    if (!id) return id.error();
    auto b64 = args.text("b64");
    if (!b64) return b64.error();
    // Bad input is refused before the registry is looked at.
    auto bytes = base64_decode(*b64);
    if (!bytes) return err("bad base64: " + bytes.error().text);
    if (auto r = app.sessions->send(*id, std::move(*bytes)); !r) return r.error();
    return json(nullptr);
}

Result<json> cmd_ssh_resize(const Args& args, App& app) {
    auto id = args.text("sessionId");
    if (!id) return id.error();
    auto cols = args.u32("cols");
    if (!cols) return cols.error();
    auto rows = args.u32("rows");
    if (!rows) return rows.error();
    if (auto r = app.sessions->resize(*id, *cols, *rows); !r) return r.error();
    return json(nullptr);
}

Result<json> cmd_ssh_disconnect(const Args& args, App& app) {
    auto id = args.text("sessionId");
    if (!id) return id.error();
    app.sessions->disconnect(*id);
    // Nobody reads its output any more: a thread waiting to send more goes on to the end.
    if (app.output) app.output->forget(*id);
    return json(nullptr);
}

}  // namespace morvalen::session
