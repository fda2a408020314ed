#include "sftp/commands.hpp"

#include "lib/not_available.hpp"

namespace morvalen::sftp {

Result<json> cmd_sftp_connect(const Args&, App&) { return not_available("sftp_connect"); }
Result<json> cmd_sftp_list(const Args&, App&) { return not_available("sftp_list"); }
Result<json> cmd_sftp_download(const Args&, App&) { return not_available("sftp_download"); }
Result<json> cmd_sftp_upload(const Args&, App&) { return not_available("sftp_upload"); }
Result<json> cmd_sftp_mkdir(const Args&, App&) { return not_available("sftp_mkdir"); }
Result<json> cmd_sftp_remove(const Args&, App&) { return not_available("sftp_remove"); }
Result<json> cmd_sftp_disconnect(const Args&, App&) { return not_available("sftp_disconnect"); }

}  // namespace morvalen::sftp
