/*
 * Carries out the image paste commands, locally or on a saved server. The optional serverId, read
 * first, makes the choice: without it the work stays on this machine, with it the server's
 * connection parameters are resolved and the sftp functions take over. A stored image is answered
 * with its path, and clearing with a count. The first failing step ends a command and its error is
 * passed on.
 */
#include "paste/commands.hpp"

#include <cerrno>

#include "base/base64.hpp"
#include "base/file_read.hpp"
#include "paste/paste_remote.hpp"
#include "paste/paste_store.hpp"
#include "paste/png_encode.hpp"
#include "ssh/resolve.hpp"

namespace morvalen {

namespace {

// The paste target's choice: the local pastes folder, or the saved server's.
Result<json> store_paste(App& app, const std::optional<std::string>& server_id, std::span<const std::uint8_t> bytes,
                         const std::string& name) {
    if (!server_id) {
        auto path = save_local_paste(bytes, name);
        if (!path) return path.error();
        return json(std::move(*path));
    }
    auto params = ssh::resolve_saved_server(app, *server_id);
    if (!params) return params.error();
    auto path = sftp::open_sftp_and_upload(app, *params, bytes, kRemotePastesDir, name);
    if (!path) return path.error();
    return json(std::move(*path));
}

}  // namespace

Result<json> cmd_upload_clipboard_image(const Args& args, App& app) {
    auto server_id = args.opt_text("serverId");
    if (!server_id) return server_id.error();
    // No image, or no way to read one: null, and nothing else happens.
    std::optional<ClipboardImage> image;
    if (app.read_clipboard_image) image = app.read_clipboard_image();
    if (!image) return json(nullptr);
    // The clipboard gives raw RGBA pixels, so they are encoded first; the .png name below relies
    // on that.
    auto png = encode_png_rgba(image->rgba, image->width, image->height);
    if (!png) return png.error();
    return store_paste(app, *server_id, *png, "paste-" + paste_timestamp() + ".png");
}

Result<json> cmd_upload_image_bytes(const Args& args, App& app) {
    auto server_id = args.opt_text("serverId");
    if (!server_id) return server_id.error();
    auto b64 = args.text_view("b64");
    if (!b64) return b64.error();
    auto ext = args.text("ext");
    if (!ext) return ext.error();
    // Checked ahead of both branches, so malformed text ends the command before a file is written
    // or a server is contacted.
    if (auto ok = base64_check(*b64); !ok) return err("bad base64: " + ok.error().text);
    const std::string name = "paste-" + paste_timestamp() + "." + paste_extension(*ext);
    // server_id is a Result holding an optional: the error was handled above, so one star reaches
    // the optional and two reach the text.
    if (!*server_id) {
        // The local store takes a span of finished bytes, so here the image is decoded whole into
        // a buffer sized beforehand.
        std::vector<std::uint8_t> bytes(base64_decoded_size(*b64));
        Base64Reader(*b64).read(bytes);
        return store_paste(app, std::nullopt, bytes, name);
    }
    // Decoded piece by piece into the writes as they go, beside the sending.
    auto params = ssh::resolve_saved_server(app, **server_id);
    if (!params) return params.error();
    // The lambda below holds a reference to this reader, which keeps the position between pieces,
    // so it must outlive the upload.
    Base64Reader reader(*b64);
    auto path = sftp::open_sftp_and_upload(
        app, *params, [&reader](std::span<std::uint8_t> into) -> Result<std::size_t> { return reader.read(into); },
        kRemotePastesDir, name);
    if (!path) return path.error();
    return json(std::move(*path));
}

Result<json> cmd_upload_local_image(const Args& args, App& app) {
    auto server_id = args.opt_text("serverId");
    if (!server_id) return server_id.error();
    auto path = args.text("path");
    if (!path) return path.error();
    // Without a server the path is handed back as it came; the file is not opened or checked for
    // existence.
    if (!*server_id) return json(std::move(*path));
    auto data = read_regular_file(*path, kImageFileLimit, os_message);
    if (!data) return err("read file: " + data.error().text);
    // A successful read may still hold no data; that case is reported with the system's text for
    // ENOENT.
    if (!*data) return err("read file: " + os_message(ENOENT));
    // Only a view: data owns the bytes and must stay alive until the upload returns.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>((*data)->data()), (*data)->size());
    const std::string name = paste_timestamp() + "-" + image_file_name(*path);
    // Resolved after the file was read, so an unreadable file fails without any connection.
    auto params = ssh::resolve_saved_server(app, **server_id);
    if (!params) return params.error();
    auto remote = sftp::open_sftp_and_upload(app, *params, bytes, kRemotePastesDir, name);
    if (!remote) return remote.error();
    return json(std::move(*remote));
}

Result<json> cmd_clear_paste_images(const Args& args, App& app) {
    auto server_id = args.opt_text("serverId");
    if (!server_id) return server_id.error();
    if (!*server_id) {
        auto n = clear_local_pastes();
        if (!n) return n.error();
        return json(*n);
    }
    auto params = ssh::resolve_saved_server(app, **server_id);
    if (!params) return params.error();
    auto n = sftp::clear_remote_pastes(app, *params);
    if (!n) return n.error();
    return json(*n);
}

}  // namespace morvalen
