// SftpEntry: one entry of a remote folder listing, its order and its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.hpp"
#include "sftp/packet.hpp"

namespace morvalen::sftp {

struct SftpEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
};

// Folders first, then names by their full Unicode lower-case form compared as
// UTF-8 bytes. A strict weak ordering; equal names compare equal.
bool sftp_entry_less(const SftpEntry& a, const SftpEntry& b);

// folder + name, with one "/" between unless folder is not empty and ends with one.
std::string join_remote(std::string_view folder, std::string_view name);

// The listing of folder as the reply shows it: "." and ".." dropped, stable-sorted.
std::vector<SftpEntry> build_listing(std::string_view folder, const std::vector<NameEntry>& collected);

json entries_json(const std::vector<SftpEntry>& entries);

}  // namespace morvalen::sftp
