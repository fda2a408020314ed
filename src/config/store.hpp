// servers.toml: where it is, reading it whole and writing it whole.
#pragma once

#include <filesystem>
#include <optional>

#include "config/records.hpp"

namespace morvalen::config {

// servers.toml beside the executable when anything exists at that path, else
// roaming_dir()/Morvalen/servers.toml (the folder is created, 0700, errors ignored;
// "." stands in when there is no roaming folder). Decided afresh on every call.
Result<std::filesystem::path> config_file_path();

// The same choice with the folders given, for tests.
std::filesystem::path config_file_path_in(const std::optional<std::filesystem::path>& exe_dir,
                                          const std::optional<std::filesystem::path>& roaming);

// The default Config only when nothing exists at the path; any failure to examine,
// read or parse it is "read {path}: {err}" or "parse {path}: {err}".
Result<Config> load_config_file();
Result<Config> load_config_from(const std::filesystem::path& path);

// Replaces the whole file atomically; "write {path}: {err}" on failure.
Result<void> save_config(const Config& config);
Result<void> save_config_to(const std::filesystem::path& path, const Config& config);

}  // namespace morvalen::config
