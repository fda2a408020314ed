#include "paste/paste_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "config/text.hpp"
#include "platform/paths.hpp"

namespace morvalen {

namespace fs = std::filesystem;

namespace {

// Makes dir a private folder: created 0700 when missing; one of ours that others may
// read (older versions created it 0755) loses group and other access. A link is
// followed and left as the user made it. 0, or the errno of the failure.
int private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // A link to a folder is the user's arrangement; anything else is in the way.
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return e;
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
    return 0;
}

}  // namespace

Result<fs::path> pastes_dir() {
    auto home = platform::home_dir();
    if (!home) return err("no home dir");
    return *home / ".morvalen" / "pastes";
}

std::string paste_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return std::string(buf, n);
}

std::string paste_extension(std::string_view ext) {
    if (ext.empty() || ext.size() > 5) return "png";
    for (const char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "png";
    return std::string(ext);
}

std::string image_file_name(std::string_view path) {
    // As a path's file name: trailing separators and "." components do not count.
    std::string_view p = path;
    for (;;) {
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
            p.remove_suffix(2);
            continue;
        }
        if (p == ".") p = {};
        break;
    }
    const auto slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "..") return "image.png";
    return config::lossy_utf8(last);
}

Result<std::string> save_local_paste(std::span<const std::uint8_t> bytes, std::string_view name) {
    auto dir = pastes_dir();
    if (!dir) return dir.error();
    // The home itself (and what leads to it) the usual way; our two folders private.
    const fs::path dot = dir->parent_path();
    std::error_code ec;
    fs::create_directories(dot.parent_path(), ec);
    if (ec) return err("create dir: " + ec.message());
    for (const auto& d : {dot, *dir})
        if (const int e = private_dir(d); e != 0) return err("create dir: " + std::generic_category().message(e));
    const fs::path file = *dir / std::string(name);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return err("write: " + std::generic_category().message(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return err("write: " + std::generic_category().message(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return err("write: " + std::generic_category().message(errno));
    return config::path_text(file);
}

Result<std::uint32_t> clear_local_pastes() {
    auto dir = pastes_dir();
    if (!dir) return dir.error();
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return 0u;
    std::uint32_t count = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        std::error_code sec;
        // Follows links: a link to a regular file counts, one to a folder does not.
        if (!fs::is_regular_file(fs::status(entry, sec)) || sec) continue;
        // unlink removes a link itself, never its target; a read-only file goes too.
        if (::unlink(entry.c_str()) == 0) ++count;
    }
    return count;
}

}  // namespace morvalen
