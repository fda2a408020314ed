/*
 * Reads a whole file in steps that each narrow what can go wrong: look at the path, open it, look
 * again at the open descriptor, then read up to the limit. A missing file is an empty success,
 * while other failures are errors worded by `describe` or by a fixed text.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace morvalen {
namespace {

std::string size_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

Error not_regular(const struct stat& st, std::string (*describe)(int)) {
    if (S_ISDIR(st.st_mode)) return err(describe(EISDIR));
    return err("not a regular file");
}

}  // namespace

std::string os_error(int code) {
    char buf[256];
    // The GNU form may return a string of its own and leave buf untouched, so only the returned
    // pointer is used.
    const char* msg = strerror_r(code, buf, sizeof buf);  // GNU form
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string os_message(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                     std::string (*describe)(int)) {
    // Looked at before opening, so that no device is ever opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A link whose target is gone also lands here and counts as nothing there.
        if (errno == ENOENT) return std::optional<std::string>{};
        return err(describe(errno));
    }
    if (!S_ISREG(st.st_mode)) return not_regular(st, describe);
    // Non-blocking: a FIFO swapped in after the look cannot hold the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return err(describe(errno));
    }
    // The path may name another file since the first look; this checks the one actually opened.
    if (::fstat(fd.get(), &st) != 0) return err(describe(errno));
    if (!S_ISREG(st.st_mode)) return not_regular(st, describe);
    const auto too_large = [&] { return err("the file is larger than " + size_text(limit)); };
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();

    std::string data;
    // Reserving comes after the limit check, so a huge reported size cannot ask for the memory.
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(describe(errno));
        }
        if (n == 0) break;
        // Tested before the append, so data never exceeds the limit even if st_size was too small.
        if (data.size() + static_cast<std::size_t>(n) > limit) return too_large();  // grew while read
        data.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>{std::move(data)};
}

}  // namespace morvalen
