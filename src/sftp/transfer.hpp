// Whole-file transfers that stream: downloads keep several READs in flight and hand
// the bytes on in file order, uploads take their content piece by piece. Memory
// stays bounded by the request window, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sftp/connection.hpp"

namespace morvalen::sftp {

// Request windows of one file. A window starts small, grows while answers come
// quickly and shrinks when the oldest answer was slow, so that on a slow link no
// request waits in the queue anywhere near the request timeout.
struct TransferWindow {
    static constexpr std::size_t kReads = 64;                  // READs of one file in flight, at most
    static constexpr std::size_t kWrites = 64;                 // WRITEs of one file in flight, at most
    static constexpr std::uint64_t kBytes = 16 * 1024 * 1024;  // bytes in flight, at most
};

// Gets the file's bytes in order, then once an empty span at its end. An error
// ends the read and is returned unchanged.
using ContentSink = std::function<Result<void>(std::span<const std::uint8_t>)>;
// Fills the span from its start and gives the count; fewer than asked only at the
// end (0 when nothing is left). An error ends the write and is returned unchanged.
using ContentSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
// The bytes of the span, in order; the span must outlive the source.
ContentSource content_of(std::span<const std::uint8_t> bytes);

// OPEN for reading, READs at the read size limit with a window in flight (short and
// out-of-order answers placed by offset) until end of file; the handle is closed
// without waiting. "open remote failed: {e}", "read remote failed: {e}".
Result<void> read_remote_file(SftpConnection& c, std::string_view path, const ContentSink& sink);

// Writes the content with a window of writes in flight into a new file beside the
// target (the file a link names, for a link), flushes (with fsync where the server
// offers it, when an existing file is to be replaced), closes and renames it over
// the target, whose permissions and owner it takes; on failure the new file is
// removed and the target stays as it was. A device, a dangling link, or a file in
// a folder that takes no new one is opened (write, create, truncate) and written
// in place. The texts name the failing step ("create remote failed: {e}", "write
// remote failed: {e}", "flush failed: {e}", "close remote failed: {e}", the last
// also for the rename).
Result<void> write_remote_file(SftpConnection& c, std::string_view path, const ContentSource& source);
Result<void> write_remote_file(SftpConnection& c, std::string_view path, std::span<const std::uint8_t> content);

// The remote file into a new file beside `local`, moved over it once complete; on
// any failure `local` is left as it was and the new file removed.
// "write local failed: {e}" for the local side.
Result<void> download_file(SftpConnection& c, std::string_view remote, const std::string& local);

// The regular local file, read in pieces while it is written to `remote`.
// "read local failed: {e}" for the local side.
Result<void> upload_file(SftpConnection& c, const std::string& local, std::string_view remote);

}  // namespace morvalen::sftp
