// Local files of the SFTP transfers, with the system's error text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace morvalen::sftp {

// Opens a file for reading without blocking (a FIFO or device never stalls the
// open) and refuses anything but a regular file: "Is a directory" for a folder,
// "not a regular file" for the rest.
Result<UniqueFd> open_regular_file(const std::string& path);
// Reads until the span is full or the file ends; the count.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> into);

// The name of a new file beside `file_name` that is to replace it: "." and the name
// (its first 200 bytes), ".tmp-" and eight random letters or digits.
Result<std::string> replacement_name(std::string_view file_name);

// A new file beside a target (the file a symbolic link names, for a link) that
// replaces the target only when committed; dropped uncommitted, it is removed and
// the target stays as it was. Created 0666 less the umask, or with the mode of the
// regular file it replaces. No folder is made.
class ReplacementFile {
public:
    static Result<ReplacementFile> create(const std::string& target);
    ReplacementFile(ReplacementFile&& o) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ~ReplacementFile();

    Result<void> write(std::span<const std::uint8_t> bytes);
    // Closes the file and renames it over the target.
    Result<void> commit();
    const std::string& temp_path() const { return temp_; }

private:
    ReplacementFile(UniqueFd fd, std::string temp, std::string target)
        : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)) {}
    UniqueFd fd_;
    std::string temp_, target_;
    bool done_ = false;
};

}  // namespace morvalen::sftp
