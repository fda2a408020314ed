/*
 * Writes pasted images into a folder under the remote home and clears that folder again. The
 * functions taking an App open an SFTP session, then pass its connection and home folder to
 * upload_paste or clear_pastes. The overloads for byte spans wrap them with content_of and join
 * the path used for streamed content.
 */
#include "paste/paste_remote.hpp"

#include "paste/paste_store.hpp"
#include "sftp/open.hpp"
#include "sftp/transfer.hpp"

namespace morvalen::sftp {

// Lets callers append "/" plus a name without doubling the slash: "/home/u/" becomes "/home/u",
// and "/" becomes empty, so "/x" still results.
std::string trim_home(std::string_view home) {
    while (!home.empty() && home.back() == '/') home.remove_suffix(1);
    return std::string(home);
}

Result<std::string> upload_paste(SftpConnection& c, std::string_view home, const ContentSource& content,
                                 std::string_view dir, std::string_view name) {
    std::string base = trim_home(home);
    std::size_t pos = 0;
    // Makes the folders one level at a time, parent first. With home "/home/u", the dir "a//b/"
    // makes "/home/u/a" and then "/home/u/a/b"; empty pieces are skipped.
    while (pos <= dir.size()) {
        const auto slash = dir.find('/', pos);
        const auto piece = dir.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!piece.empty()) {
            base += '/';
            base += piece;
            // An existing folder, or one we may not make, shows up at the open.
            (void)make_dir(c, base);
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    std::string path = base + "/" + std::string(name);
    if (auto w = write_remote_file(c, path, content); !w) return w.error();
    return path;
}

Result<std::string> upload_paste(SftpConnection& c, std::string_view home, std::span<const std::uint8_t> bytes,
                                 std::string_view dir, std::string_view name) {
    return upload_paste(c, home, content_of(bytes), dir, name);
}

Result<std::string> open_sftp_and_upload(App& app, const ssh::ConnectParams& params, const ContentSource& content,
                                         std::string_view dir, std::string_view name) {
    auto opened = open_sftp_session(app, params);
    if (!opened) return opened.error();
    return upload_paste(*opened->conn, opened->home, content, dir, name);
}

Result<std::string> open_sftp_and_upload(App& app, const ssh::ConnectParams& params,
                                         std::span<const std::uint8_t> bytes, std::string_view dir,
                                         std::string_view name) {
    return open_sftp_and_upload(app, params, content_of(bytes), dir, name);
}

std::uint32_t clear_pastes(SftpConnection& c, std::string_view home) {
    const std::string folder = trim_home(home) + "/" + std::string(kRemotePastesDir);
    auto entries = read_dir(c, folder);
    // A folder that cannot be listed, for instance because nothing was ever pasted, counts as zero
    // removed and not as an error.
    if (!entries) return 0;
    std::uint32_t count = 0;
    for (const auto& e : *entries) {
        if (e.name == "." || e.name == "..") continue;
        // Subfolders stay in place, and so does whatever they contain.
        if (e.attrs.is_dir()) continue;
        // A file that cannot be removed is passed over, so the count holds only the successful
        // removals.
        if (remove_file(c, folder + "/" + e.name)) ++count;
    }
    return count;
}

Result<std::uint32_t> clear_remote_pastes(App& app, const ssh::ConnectParams& params) {
    auto opened = open_sftp_session(app, params);
    if (!opened) return opened.error();
    // From here only opening the session can have failed; clear_pastes itself reports no errors.
    return clear_pastes(*opened->conn, opened->home);
}

}  // namespace morvalen::sftp
