/*
 * Asks Windows for the user's profile folder, the roaming data folder and the folder of the
 * running program. The first two go through known_folder and turn its empty answer into an error,
 * while executable_dir reports a failure as an empty optional.
 */
#include "platform/paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace morvalen::platform {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw) out = std::filesystem::path(raw);
    CoTaskMemFree(raw);  // also after a failure
    return out;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
    if (auto p = known_folder(FOLDERID_Profile)) return *p;
    return err("no home dir");
}

Result<std::filesystem::path> roaming_dir() {
    if (auto p = known_folder(FOLDERID_RoamingAppData)) return *p;
    return err("no roaming application data folder");
}

std::optional<std::filesystem::path> executable_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        // A count below the buffer's size means the whole path fitted. A cut path fills the
        // buffer, which then doubles from 260 up to 33280 before the search gives up.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
    std::filesystem::path exe(buf);
    if (!exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace morvalen::platform
