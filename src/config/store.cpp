#include "config/store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "config/file_io.hpp"
#include "config/text.hpp"
#include "config/toml_io.hpp"
#include "platform/paths.hpp"

namespace morvalen::config {

std::filesystem::path config_file_path_in(const std::optional<std::filesystem::path>& exe_dir,
                                          const std::optional<std::filesystem::path>& roaming) {
    if (exe_dir) {
        auto portable = *exe_dir / "servers.toml";
        struct stat st{};
        if (::stat(portable.c_str(), &st) == 0) return portable;
    }
    const auto dir = (roaming ? *roaming : std::filesystem::path(".")) / "Morvalen";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        ::mkdir(dir.c_str(), 0700);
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
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Config{};
        // Not a missing file: answering defaults here would let the next save
        // overwrite a file that merely could not be examined.
        return err("read " + shown + ": " + os_error(errno));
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
