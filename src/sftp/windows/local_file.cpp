// The local files of the SFTP transfers on Windows: C runtime descriptors over
// handles opened with CreateFileW, names in UTF-8.
#include "sftp/local_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/windows/text.hpp"

namespace morvalen::sftp {
namespace {

namespace fs = std::filesystem;
using platform::windows::to_wide;

std::string utf8(const fs::path& p) { return platform::windows::to_utf8(p.native()); }

Error os_error(int e) { return err(std::generic_category().message(e)); }
Error last_error() { return err(platform::windows::last_error_text()); }

// A descriptor that owns the handle; the handle is closed when that fails.
Result<UniqueFd> adopt(HANDLE h, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return os_error(EMFILE);
    }
    return UniqueFd(fd);
}

}  // namespace

Result<std::string> replacement_name(std::string_view file_name) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t r[8];
    if (BCryptGenRandom(nullptr, r, sizeof r, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return os_error(EIO);
    // Kept short enough that the suffix still fits the name limit.
    std::string name = "." + std::string(file_name.substr(0, 200)) + ".tmp-";
    for (auto b : r) name += kAlphabet[b % 36];
    return name;
}

Result<UniqueFd> open_regular_file(const std::string& path) {
    const std::wstring w = to_wide(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return os_error(EISDIR);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    // A pipe, console or device never stands in for a file.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return err("not a regular file");
    }
    return adopt(h, _O_RDONLY);
}

Result<std::size_t> read_full(int fd, std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        const unsigned want = static_cast<unsigned>(std::min<std::size_t>(into.size() - got, 1u << 30));
        const int n = ::_read(fd, into.data() + got, want);
        if (n < 0) return os_error(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
    fs::path target(to_wide(path));
    std::error_code ec;
    // Replace the file a link names, not the link (also when the link dangles).
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        auto next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    const DWORD attrs = GetFileAttributesW(target.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return os_error(EISDIR);
    // A device (NUL, CON, a pipe) is never replaced by a file.
    if (exists) {
        HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const DWORD type = GetFileType(h);
            CloseHandle(h);
            if (type != FILE_TYPE_DISK) return err("not a regular file");
        }
    }

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = replacement_name(utf8(target.filename()));
        if (!name) return name.error();
        const fs::path temp = dir / fs::path(to_wide(*name));
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return last_error();
        }
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            return err("not a regular file");
        }
        auto fd = adopt(h, _O_WRONLY);
        if (!fd) return fd.error();
        return ReplacementFile(std::move(*fd), utf8(temp), utf8(target));
    }
    return os_error(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : fd_(std::move(o.fd_)), temp_(std::move(o.temp_)), target_(std::move(o.target_)), done_(o.done_) {
    o.done_ = true;
}

ReplacementFile::~ReplacementFile() {
    if (done_) return;
    fd_.reset();
    DeleteFileW(to_wide(temp_).c_str());
}

Result<void> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const unsigned want = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        const int n = ::_write(fd_.get(), bytes.data() + done, want);
        if (n < 0) return os_error(errno);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> ReplacementFile::commit() {
    if (::_close(fd_.release()) != 0) return os_error(errno);
    if (!MoveFileExW(to_wide(temp_).c_str(), to_wide(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    done_ = true;
    return {};
}

}  // namespace morvalen::sftp
