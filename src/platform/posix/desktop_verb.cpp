#include "platform/desktop_verb.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/posix/desktop_entry.hpp"

namespace fs = std::filesystem;

namespace morvalen::platform {
namespace {

constexpr std::string_view kEntryName = "morvalen-open-folder.desktop";

std::string os_error(int code) {
    return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) +
           ")";
}

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        bool ok = len != 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xc0) == 0x80;
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and values above U+10FFFF.
            unsigned c1 = static_cast<unsigned char>(in[i + 1]);
            if (len == 2) ok = b >= 0xc2;
            if (len == 3) ok = !(b == 0xe0 && c1 < 0xa0) && !(b == 0xed && c1 >= 0xa0);
            if (len == 4) ok = !(b == 0xf0 && c1 < 0x90) && !(b == 0xf4 && c1 >= 0x90) && b <= 0xf4;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// $XDG_DATA_HOME/applications, else ~/.local/share/applications. A relative
// XDG_DATA_HOME is invalid by the base-directory rules and is skipped.
std::optional<fs::path> applications_dir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return fs::path(data) / "applications";
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "applications";
}

// Writes text to a temporary file beside target and renames it over target.
Result<void> write_atomically(const fs::path& target, const std::string& text) {
    const std::string fail = "create " + target.string() + ": ";
    std::string tmpl = target.string() + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return err(fail + os_error(errno));
    auto abandon = [&](int code) {
        close(fd);
        unlink(tmpl.c_str());
        return err(fail + os_error(code));
    };
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) return abandon(errno);
    if (close(fd) != 0) {
        int code = errno;
        unlink(tmpl.c_str());
        return err(fail + os_error(code));
    }
    if (rename(tmpl.c_str(), target.c_str()) != 0) {
        int code = errno;
        unlink(tmpl.c_str());
        return err(fail + os_error(code));
    }
    return {};
}

}  // namespace

Result<std::string> current_exe() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return err("current_exe: " + os_error(errno));
        if (static_cast<size_t>(n) < buf.size()) return to_utf8_lossy(std::string_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

Result<void> install_folder_verb() {
    auto exe = current_exe();
    if (!exe) return exe.error();
    return install_folder_verb(*exe);
}

Result<void> install_folder_verb(std::string_view exe_path) {
    auto dir = applications_dir();
    if (!dir) return err("no home dir");
    const fs::path entry = *dir / kEntryName;
    auto text = detail::folder_verb_entry(exe_path);
    if (!text) return err("create " + entry.string() + ": the program's path holds a control character");
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return err("create " + dir->string() + ": " + os_error(ec.value()));
    return write_atomically(entry, *text);
}

void remove_folder_verb() {
    auto dir = applications_dir();
    if (!dir) return;
    std::error_code ec;
    fs::remove(*dir / kEntryName, ec);
}

bool folder_verb_installed() {
    auto dir = applications_dir();
    if (!dir) return false;
    std::error_code ec;
    return fs::is_regular_file(*dir / kEntryName, ec);
}

}  // namespace morvalen::platform
