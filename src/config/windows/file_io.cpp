// The configuration's whole-file reads and atomic writes on Windows. Error codes
// here are the system's (GetLastError), not errno values.
#include <windows.h>

#include <atomic>

#include "config/file_io.hpp"
#include "platform/windows/text.hpp"

namespace morvalen::config {
namespace {

// Owns the handle. INVALID_HANDLE_VALUE means nothing is held, so code that closes h early must
// set it to that, or the destructor closes it twice.
struct File {
    HANDLE h;
    ~File() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::string os_error(int code) { return platform::windows::os_error_text(static_cast<std::uint32_t>(code)); }

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
    // Sharing read, write and delete lets other programs keep using the file, and lets it be
    // renamed or deleted while it is being read.
    File f{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only these two codes mean the file is absent. Others, such as a sharing violation, stay
        // errors so that an unreadable file is not taken for a missing one.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>{};
        return err(os_error(static_cast<int>(code)));
    }
    // Refuses pipes and devices, which CreateFileW can also open.
    if (GetFileType(f.h) != FILE_TYPE_DISK) return err(os_error(ERROR_INVALID_FUNCTION));
    std::string data;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return err(os_error(static_cast<int>(GetLastError())));
        // A successful read of zero bytes is the end of the file.
        if (n == 0) break;
        data.append(buf, n);
    }
    return std::optional<std::string>{std::move(data)};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
    // Checked before a temporary file exists, so there is nothing to clean up.
    if (content.size() > kConfigFileLimit) return err(too_large_to_read());
    static std::atomic<unsigned> counter{0};
    // The temporary file sits beside the target, which keeps the final move a rename within one
    // directory.
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
    std::filesystem::path tmp;
    File f{INVALID_HANDLE_VALUE};
    // CREATE_NEW refuses an existing name such as .servers.toml.tmp-1234-0, and the next attempt
    // takes the next counter value. Any other error ends the search at once.
    for (int attempt = 0; attempt < 100 && f.h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = dir / (L"." + path.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(counter++));
        f.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return err(os_error(static_cast<int>(GetLastError())));
    }
    if (f.h == INVALID_HANDLE_VALUE) return err(os_error(ERROR_FILE_EXISTS));
    // The handle was opened without sharing, so it must be closed before the file can be deleted.
    auto fail = [&](DWORD code) -> Result<void> {
        CloseHandle(f.h);
        f.h = INVALID_HANDLE_VALUE;
        DeleteFileW(tmp.c_str());
        return err(os_error(static_cast<int>(code)));
    };
    while (!content.empty()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so each call is capped at 1 GiB, and n advances past
        // what was really written.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        if (!WriteFile(f.h, content.data(), want, &n, nullptr)) return fail(GetLastError());
        content.remove_prefix(n);
    }
    // Data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (!FlushFileBuffers(f.h)) return fail(GetLastError());
    CloseHandle(f.h);
    f.h = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved first, because DeleteFileW may overwrite the last error.
        const DWORD code = GetLastError();
        DeleteFileW(tmp.c_str());
        return err(os_error(static_cast<int>(code)));
    }
    return {};
}

}  // namespace morvalen::config
