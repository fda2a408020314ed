// open_sftp_session: a fresh SSH connection with an SFTP client session on it.
#pragma once

#include <memory>
#include <string>

#include "base/app.hpp"
#include "base/result.hpp"
#include "sftp/connection.hpp"
#include "ssh/connect_params.hpp"

namespace morvalen::sftp {

struct OpenedSftp {
    std::shared_ptr<SftpConnection> conn;
    std::string home;  // the server's canonical ".", or "/" when it gives none
};

// Connects, opens a session channel, asks for the "sftp" subsystem without
// waiting for the answer, runs the version exchange and asks for the home folder.
// A failure releases everything opened so far.
Result<OpenedSftp> open_sftp_session(App& app, const ssh::ConnectParams& params);

// Shared lookup of the SFTP file commands: "no such sftp session" when id is not registered.
Result<std::shared_ptr<SftpConnection>> get_sftp_session(App& app, const std::string& id);

}  // namespace morvalen::sftp
