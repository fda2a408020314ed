// Command bodies of src/sftp.
#pragma once

#include "base/app.hpp"
#include "base/args.hpp"

namespace morvalen::sftp {

// Each command takes its named arguments and the shared App and returns JSON or an error; all but
// connect, which creates the session id, need an existing id.
Result<json> cmd_sftp_connect(const Args& args, App& app);
Result<json> cmd_sftp_list(const Args& args, App& app);
Result<json> cmd_sftp_download(const Args& args, App& app);
Result<json> cmd_sftp_upload(const Args& args, App& app);
Result<json> cmd_sftp_mkdir(const Args& args, App& app);
Result<json> cmd_sftp_remove(const Args& args, App& app);
Result<json> cmd_sftp_disconnect(const Args& args, App& app);

}  // namespace morvalen::sftp
