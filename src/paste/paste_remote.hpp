// The remote half of the paste store: upload into and clear the pastes folder
// under a saved server's home, each over a connection of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/app.hpp"
#include "base/result.hpp"
#include "sftp/connection.hpp"
#include "sftp/transfer.hpp"
#include "ssh/connect_params.hpp"

namespace morvalen::sftp {

// home with every trailing "/" removed.
std::string trim_home(std::string_view home);

// Creates each folder of dir under home (failures ignored), then writes name
// there with write_remote_file; the remote path written.
Result<std::string> upload_paste(SftpConnection& c, std::string_view home, const ContentSource& content,
                                 std::string_view dir, std::string_view name);
Result<std::string> upload_paste(SftpConnection& c, std::string_view home, std::span<const std::uint8_t> bytes,
                                 std::string_view dir, std::string_view name);

// Opens a fresh SFTP session, uploads, releases everything.
Result<std::string> open_sftp_and_upload(App& app, const ssh::ConnectParams& params, const ContentSource& content,
                                         std::string_view dir, std::string_view name);
Result<std::string> open_sftp_and_upload(App& app, const ssh::ConnectParams& params,
                                         std::span<const std::uint8_t> bytes, std::string_view dir,
                                         std::string_view name);

// Deletes the non-folder entries of {home}/.morvalen/pastes, one request at a time,
// after reading the whole folder; the number the server removed. An unreadable
// folder counts as empty.
std::uint32_t clear_pastes(SftpConnection& c, std::string_view home);

Result<std::uint32_t> clear_remote_pastes(App& app, const ssh::ConnectParams& params);

}  // namespace morvalen::sftp
