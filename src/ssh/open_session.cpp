#include "ssh/open_session.hpp"

#include <libssh/libssh.h>

#include "base/uuid.hpp"
#include "ssh/connection.hpp"
#include "ssh/session_loop.hpp"

namespace morvalen::ssh {
namespace {

constexpr std::string_view kPresetSuffix =
    " \\; set -g mouse on \\; set -g escape-time 0 \\; set -ga terminal-overrides ',*:Tc'";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at i (len set); invalid bytes decode to U+FFFD.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > s.size()) return len = 1, 0xFFFD;
    if (len == 1) return c < 0x80 ? c : 0xFFFD;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!is_white_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        if (!is_white_space(decode_at(s, start, len)) || start + len != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string ssh_error(ssh_session s) {
    const char* e = ssh_get_error(s);
    return e && *e ? e : "connection closed";
}

// Repeats a nonblocking libssh step until it completes, driving the connection.
template <class Step>
int drive(SshConnection& conn, Step step) {
    int rc;
    while ((rc = step()) == SSH_AGAIN)
        if (!conn.wait(-1)) return SSH_ERROR;
    return rc;
}

}  // namespace

std::string build_startup_command(std::string_view startup, bool preset) {
    std::string text(trim_white_space(startup));
    if (preset && text.rfind("tmux", 0) == 0) text += kPresetSuffix;
    return text;
}

Result<OpenedSession> open_ssh_session(App& app, const ConnectParams& params) {
    auto id = new_uuid_v4();
    if (!id) return id.error();
    auto conn = connect_ssh(app, params);
    if (!conn) return conn.error();
    ssh_session s = conn->handle();

    // Declared after conn: released first on every return.
    ChannelHandle channel(ssh_channel_new(s));
    if (!channel) return err("open channel failed: " + ssh_error(s));
    if (drive(*conn, [&] { return ssh_channel_open_session(channel.get()); }) != SSH_OK)
        return err("open channel failed: " + ssh_error(s));

    // libssh always asks for replies. A pty the server refuses leaves the shell
    // without a terminal, as the server would run it; any other failure ends here.
    const int pty = drive(*conn, [&] {
        return ssh_channel_request_pty_size(channel.get(), params.term.c_str(), static_cast<int>(params.cols),
                                            static_cast<int>(params.rows));
    });
    if (pty != SSH_OK && (ssh_get_error_code(s) != SSH_REQUEST_DENIED || !ssh_channel_is_open(channel.get())))
        return err("request_pty failed: " + ssh_error(s));
    // A refused shell would leave a session that never shows anything: it fails.
    if (drive(*conn, [&] { return ssh_channel_request_shell(channel.get()); }) != SSH_OK)
        return err("request_shell failed: " + ssh_error(s));

    if (params.startup) {
        const std::string line = build_startup_command(*params.startup, params.apply_morv_preset) + "\n";
        if (line.size() > 1) {
            std::size_t sent = 0;
            while (sent < line.size()) {
                const int n = ssh_channel_write(channel.get(), line.data() + sent,
                                                static_cast<std::uint32_t>(line.size() - sent));
                if (n < 0) break;  // the session goes on without its startup line
                sent += static_cast<std::size_t>(n);
                if (sent < line.size() && !conn->wait(-1)) break;
            }
        }
    }

    auto [sender, receiver] = session::make_session_queue();
    start_ssh_session_loop(app, *id, std::move(*conn), std::move(channel), std::move(receiver));
    return OpenedSession{std::move(*id), std::move(sender)};
}

}  // namespace morvalen::ssh
