/*
 * Answers whether a server's host key fingerprint matches the recorded one, and adds, replaces or
 * drops such records in a text file. Checking, saving and forgetting each load the whole file
 * through read_lines and find a record by the text entry_key builds. The two that change the file
 * filter its lines with without_key and hand the result to write_lines, holding g_write_mutex from
 * the read to the write. A check takes no lock and relies on the file being replaced atomically.
 */
#include "config/known_hosts.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "config/file_io.hpp"
#include "config/store.hpp"
#include "config/text.hpp"

namespace morvalen::config {
namespace {

// One writer at a time in the process: each rewrite is built from the lines it read.
std::mutex g_write_mutex;

// Host "box" and port 22 give "box:22". The port is written even when it is the default, and the
// host is not lower-cased, so "Box" and "box" are different keys.
std::string entry_key(std::string_view host, std::uint16_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

Result<std::vector<std::string>> read_lines(const std::filesystem::path& file) {
    auto data = read_file_if_exists(file);
    if (!data) return err("read known_hosts: " + data.error().text);
    std::vector<std::string> lines;
    // No file counts as no lines, which lets a first save start from an empty list.
    if (!*data) return lines;
    const std::string& text = **data;
    if (!is_valid_utf8(text)) return err("read known_hosts: the file is not valid UTF-8 text");
    std::size_t start = 0;
    // "a\r\nb\n" gives "a" and "b": a final line feed adds no empty line, because the loop ends
    // once start reaches the size.
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// The prefix has to include the blank after the key: "box:22 " leaves the lines of "box:2222"
// alone. Other lines keep their order and text; the extra reserved slot is for the line a save
// appends.
std::vector<std::string> without_key(std::vector<std::string> lines, const std::string& prefix) {
    std::vector<std::string> kept;
    kept.reserve(lines.size() + 1);
    for (auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) != 0) kept.push_back(std::move(line));
    return kept;
}

Result<void> write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines, bool final_lf) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    if (final_lf) text += '\n';
    if (auto w = write_file_atomic(file, text); !w) return err("write known_hosts: " + w.error().text);
    return {};
}

}  // namespace

Result<std::filesystem::path> known_hosts_path() {
    auto path = config_file_path();
    if (!path) return path.error();
    return path->parent_path() / "known_hosts";
}

Result<HostKeyStatus> check_known_host_in(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                                          std::string_view fingerprint) {
    auto lines = read_lines(file);
    if (!lines) return lines.error();
    const std::string key = entry_key(host, port);
    // The first line with this key decides; a later duplicate is not looked at. Lines without a
    // blank hold no fingerprint and are passed over.
    for (const auto& line : *lines) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        if (std::string_view(line).substr(0, blank) != key) continue;
        return trim_unicode_space(std::string_view(line).substr(blank + 1)) == fingerprint ? HostKeyStatus::Match
                                                                                           : HostKeyStatus::Changed;
    }
    return HostKeyStatus::Unknown;
}

Result<void> save_known_host_in(const std::filesystem::path& file, std::string_view host, std::uint16_t port,
                                std::string_view fingerprint) {
    std::lock_guard lock(g_write_mutex);
    auto lines = read_lines(file);
    if (!lines) return lines.error();
    const std::string key = entry_key(host, port);
    auto kept = without_key(std::move(*lines), key + " ");
    kept.push_back(key + " " + std::string(fingerprint));
    return write_lines(file, kept, true);
}

Result<void> forget_known_host_in(const std::filesystem::path& file, std::string_view host, std::uint16_t port) {
    std::lock_guard lock(g_write_mutex);
    auto lines = read_lines(file);
    if (!lines) return lines.error();
    // The rewrite happens even when no line matched. save_known_host_in can follow at once, since
    // read_lines also accepts a last line without a line feed.
    return write_lines(file, without_key(std::move(*lines), entry_key(host, port) + " "), false);
}

Result<HostKeyStatus> check_known_host(std::string_view host, std::uint16_t port, std::string_view fingerprint) {
    auto file = known_hosts_path();
    if (!file) return file.error();
    return check_known_host_in(*file, host, port, fingerprint);
}

Result<void> save_known_host(std::string_view host, std::uint16_t port, std::string_view fingerprint) {
    auto file = known_hosts_path();
    if (!file) return file.error();
    return save_known_host_in(*file, host, port, fingerprint);
}

Result<void> forget_known_host(std::string_view host, std::uint16_t port) {
    auto file = known_hosts_path();
    if (!file) return file.error();
    return forget_known_host_in(*file, host, port);
}

}  // namespace morvalen::config
