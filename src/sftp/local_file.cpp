/*
 * Reads local files for upload and writes downloads so that a target is replaced only by a
 * finished file. create resolves links and opens a temporary file beside the target, write fills
 * it, and commit closes it and renames it into place. Until commit succeeds the object owns the
 * temporary file, and its destructor removes it.
 */
#include "sftp/local_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace morvalen::sftp {
namespace {

namespace fs = std::filesystem;

Error os_error(int e) { return err(std::generic_category().message(e)); }

}  // namespace

Result<std::string> replacement_name(std::string_view file_name) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t r[8];
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return os_error(errno);
    // Kept short enough that the suffix still fits the name limit.
    std::string name = "." + std::string(file_name.substr(0, 200)) + ".tmp-";
    // A byte of 37 gives index 1, "b". With 200 name bytes the result is 214 bytes long. A clash
    // is still possible, so create checks for one when opening.
    for (auto b : r) name += kAlphabet[b % 36];
    return name;
}

Result<UniqueFd> open_regular_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return os_error(errno);
    // The open descriptor is examined rather than the path, so the answer concerns the very file
    // that will be read.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
    return fd;
}

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n = ::read(fd, into.data() + got, into.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // End of file leaves a short count, which is no error: a 6-byte file read into a span of
        // 10 returns 6.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
    fs::path target = path;
    std::error_code ec;
    // Replace the file a link names, not the link (also when the link dangles).
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        auto next = fs::read_symlink(target, ec);
        if (ec) break;
        // A relative link counts from the link's own folder: /a/l pointing to ../b/f gives
        // /a/../b/f. The hop limit ends a circle of links.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // A device or FIFO is never replaced by a file.
    if (exists && !S_ISREG(st.st_mode)) return err("not a regular file");

    // The temporary file shares the target's folder because rename cannot move a file between file
    // systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = replacement_name(target.filename().string());
        if (!name) return name.error();
        const std::string temp = (dir / *name).string();
        // Created by open, not mkstemp, so that the umask applies as to any new file.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            // O_EXCL makes open fail if the name is taken, so another random name is tried; any
            // other error ends the search.
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        if (exists) ::fchmod(fd.get(), st.st_mode & 07777);
        return ReplacementFile(std::move(fd), temp, target.string());
    }
    return os_error(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : fd_(std::move(o.fd_)), temp_(std::move(o.temp_)), target_(std::move(o.target_)), done_(o.done_) {
    // The moved-from object must not unlink the temporary file, which now belongs to the new one.
    o.done_ = true;
}

ReplacementFile::~ReplacementFile() {
    if (done_) return;
    fd_.reset();
    ::unlink(temp_.c_str());
}

Result<void> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> ReplacementFile::commit() {
    // Released before closing so the destructor cannot close the descriptor again. close can
    // report a late write error, and then the target is left alone; done_ stays false, so the
    // temporary file is removed.
    if (::close(fd_.release()) != 0) return os_error(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return os_error(errno);
    done_ = true;
    return {};
}

}  // namespace morvalen::sftp
