#include "sftp/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "ssh/handles.hpp"

namespace morvalen::sftp {
namespace {

Error os_error(int e) { return err(std::generic_category().message(e)); }

}  // namespace

Result<std::vector<std::uint8_t>> read_local_file(const std::string& path) {
    ssh::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    std::vector<std::uint8_t> out;
    try {
        out.reserve(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return err("out of memory");
    } catch (const std::length_error&) {
        return err("out of memory");
    }
    std::uint8_t buf[64 * 1024];
    for (;;) {
        // Reads straight into the reserved space while it lasts.
        if (out.size() < out.capacity()) {
            const std::size_t old = out.size();
            out.resize(out.capacity());
            const ssize_t n = ::read(fd.get(), out.data() + old, out.size() - old);
            if (n < 0) {
                if (errno == EINTR) {
                    out.resize(old);
                    continue;
                }
                return os_error(errno);
            }
            out.resize(old + static_cast<std::size_t>(n));
            if (n == 0) break;
            continue;
        }
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Result<void> write_local_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    ssh::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return os_error(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) return os_error(errno);
    return {};
}

}  // namespace morvalen::sftp
