/*
 * Locates servers.toml and moves the configuration between that file and the records.
 * load_config_file and save_config look the path up on each call and pass it to load_config_from
 * and save_config_to, which work on any path. Loading goes from a metadata query through the read
 * and a UTF-8 check to the TOML parser. An absent file gives a default Config, while other
 * failures become errors that name the path.
 */
#include "config/store.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cerrno>
#include <system_error>

#include "config/file_io.hpp"
#include "config/text.hpp"
#include "config/toml_io.hpp"
#include "platform/paths.hpp"

namespace morvalen::config {
namespace {

// A metadata query on the path, links followed: 0, or the system's error code.
int query_metadata(const std::filesystem::path& p) {
#ifdef _WIN32
    // Asks for attributes only and shares all access, so other programs can go on using the file.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory as well.
    HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(h);
    return 0;
#else
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? 0 : errno;
#endif
}

bool is_not_found(int code) {
#ifdef _WIN32
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
#else
    return code == ENOENT;
#endif
}

// Mode 0700 gives access to the owner alone. A directory that already exists keeps the mode it
// has.
void make_private_dir(const std::filesystem::path& dir) {
#ifdef _WIN32
    CreateDirectoryW(dir.c_str(), nullptr);  // inherits the per-user folder's access
#else
    ::mkdir(dir.c_str(), 0700);
#endif
}

}  // namespace

// A servers.toml beside the executable wins, but only if it is already there; otherwise the
// per-user folder is chosen, or "./Morvalen" when roaming is none.
std::filesystem::path config_file_path_in(const std::optional<std::filesystem::path>& exe_dir,
                                          const std::optional<std::filesystem::path>& roaming) {
    if (exe_dir) {
        auto portable = *exe_dir / "servers.toml";
        if (query_metadata(portable) == 0) return portable;
    }
    const auto dir = (roaming ? *roaming : std::filesystem::path(".")) / "Morvalen";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        // Only the parents are made here, with default access, so that make_private_dir creates
        // the last directory itself and can set its mode.
        std::filesystem::create_directories(dir.parent_path(), ec);
        make_private_dir(dir);
    }
    return dir / "servers.toml";
}

Result<std::filesystem::path> config_file_path() {
    auto roaming = platform::roaming_dir();
    return config_file_path_in(platform::executable_dir(),
                               roaming ? std::optional(*roaming) : std::optional<std::filesystem::path>());
}

Result<Config> load_config_from(const std::filesystem::path& path) {
    const std::string shown = path_text(path);
    if (const int code = query_metadata(path); code != 0) {
        if (is_not_found(code)) return Config{};
        // Not a missing file: answering defaults here would let the next save
        // overwrite a file that merely could not be examined.
        return err("read " + shown + ": " + os_error(code));
    }
    auto data = read_file_if_exists(path);
    if (!data) return err("read " + shown + ": " + data.error().text);
    if (!*data) return Config{};  // removed between the two looks
    if (!is_valid_utf8(**data)) return err("read " + shown + ": the file is not valid UTF-8 text");
    auto config = parse_config_toml(**data);
    if (!config) return err("parse " + shown + ": " + config.error().text);
    return config;
}

Result<Config> load_config_file() {
    auto path = config_file_path();
    if (!path) return path.error();
    return load_config_from(*path);
}

// The complete TOML text is built before the write begins.
Result<void> save_config_to(const std::filesystem::path& path, const Config& config) {
    if (auto w = write_file_atomic(path, config_to_toml(config)); !w)
        return err("write " + path_text(path) + ": " + w.error().text);
    return {};
}

Result<void> save_config(const Config& config) {
    auto path = config_file_path();
    if (!path) return path.error();
    return save_config_to(*path, config);
}

}  // namespace morvalen::config
