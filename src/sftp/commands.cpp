/*
 * Turns command arguments into SFTP operations and their results into JSON. Connecting stores a
 * new session in app.sftp under a fresh id, and the later commands name that id to reach the
 * connection until disconnect takes it out. Arguments are read first, so a missing one is reported
 * before a session is looked up or the server is asked. The first failure ends a command with its
 * error; commands with nothing to report answer null.
 */
#include "sftp/commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/uuid.hpp"
#include "sftp/connection.hpp"
#include "sftp/entry.hpp"
#include "sftp/manager.hpp"
#include "sftp/open.hpp"
#include "sftp/transfer.hpp"
#include "ssh/resolve.hpp"

namespace morvalen::sftp {

Result<json> cmd_sftp_connect(const Args& args, App& app) {
    auto server_id = args.text("serverId");
    if (!server_id) return server_id.error();
    auto params = ssh::resolve_saved_server(app, *server_id);
    if (!params) return params.error();
    auto opened = open_sftp_session(app, *params);
    if (!opened) return opened.error();
    // The id is made after the session opens; if that fails, opened goes out of scope with the
    // connection and nothing has been registered.
    auto id = new_uuid_v4();
    if (!id) return id.error();
    app.sftp->insert(*id, std::move(opened->conn));
    return json{{"id", *id}, {"home", opened->home}};
}

Result<json> cmd_sftp_list(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    auto path = args.text("path");
    if (!path) return path.error();
    // Looked up by id for this one command; the table's lock is not held during the blocking calls
    // to the server.
    auto conn = get_sftp_session(app, *id);
    if (!conn) return conn.error();
    auto collected = read_dir(**conn, *path);
    if (!collected) return err("read_dir failed: " + collected.error().text);
    return entries_json(build_listing(*path, *collected));
}

Result<json> cmd_sftp_download(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    auto remote = args.text("remote");
    if (!remote) return remote.error();
    auto local = args.text("local");
    if (!local) return local.error();
    auto conn = get_sftp_session(app, *id);
    if (!conn) return conn.error();
    // The transfer's error is passed on as it is, unlike the listing, mkdir and remove errors,
    // which get a prefix naming the operation.
    if (auto r = download_file(**conn, *remote, *local); !r) return r.error();
    return json(nullptr);
}

Result<json> cmd_sftp_upload(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    auto local = args.text("local");
    if (!local) return local.error();
    auto remote = args.text("remote");
    if (!remote) return remote.error();
    auto conn = get_sftp_session(app, *id);
    if (!conn) return conn.error();
    if (auto r = upload_file(**conn, *local, *remote); !r) return r.error();
    return json(nullptr);
}

Result<json> cmd_sftp_mkdir(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    auto path = args.text("path");
    if (!path) return path.error();
    auto conn = get_sftp_session(app, *id);
    if (!conn) return conn.error();
    if (auto r = make_dir(**conn, *path); !r) return err("mkdir failed: " + r.error().text);
    return json(nullptr);
}

Result<json> cmd_sftp_remove(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    auto path = args.text("path");
    if (!path) return path.error();
    auto is_dir = args.boolean("isDir");
    if (!is_dir) return is_dir.error();
    auto conn = get_sftp_session(app, *id);
    if (!conn) return conn.error();
    // The caller must say which kind the path is, since SFTP has separate requests for removing a
    // folder and a file; the path is not examined first.
    if (*is_dir) {
        if (auto r = remove_dir(**conn, *path); !r) return err("rmdir failed: " + r.error().text);
    } else {
        if (auto r = remove_file(**conn, *path); !r) return err("remove failed: " + r.error().text);
    }
    return json(nullptr);
}

// Removing an unknown id also succeeds, so a repeated disconnect is harmless. The removed
// reference is held until the function returns, which lets go of the connection after the
// manager's lock is released.
Result<json> cmd_sftp_disconnect(const Args& args, App& app) {
    auto id = args.text("id");
    if (!id) return id.error();
    // The last reference may be a running command's; the connection ends with it.
    auto released = app.sftp->remove(*id);
    return json(nullptr);
}

}  // namespace morvalen::sftp
