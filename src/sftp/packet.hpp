// SFTP version 3 packets: the request encoders and the reply decoders. Pure; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace morvalen::sftp {

using Bytes = std::vector<std::uint8_t>;

enum class Type : std::uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

namespace open_flag {
constexpr std::uint32_t read = 0x01, write = 0x02, create = 0x08, truncate = 0x10, exclusive = 0x20;
}

namespace status_code {
constexpr std::uint32_t ok = 0, eof = 1, no_such_file = 2, permission_denied = 3, failure = 4;
}

constexpr std::uint32_t kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                        kAttrExtended = 0x80000000;

// The attributes Morvalen reads; the rest are skipped while decoding.
struct Attrs {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> mtime;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> owner;  // user and group ids
    bool is_dir() const { return permissions && (*permissions & 0xF000) == 0x4000; }
    bool is_regular() const { return permissions && (*permissions & 0xF000) == 0x8000; }
    bool is_link() const { return permissions && (*permissions & 0xF000) == 0xA000; }
};

struct NameEntry {
    std::string name;
    Attrs attrs;
};

struct Status {
    std::uint32_t code = 0;
    std::string message;
};
struct HandleReply {
    std::string handle;
};
struct DataReply {
    Bytes data;
};
struct NameReply {
    std::vector<NameEntry> entries;
};
struct AttrsReply {
    Attrs attrs;
};
struct ExtendedReplyBody {
    Bytes body;  // everything after the request id
};

using Reply = std::variant<Status, HandleReply, DataReply, NameReply, AttrsReply, ExtendedReplyBody>;

// The server's VERSION: its protocol version and extensions (name, data) in order.
struct Version {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool has_extension(std::string_view name, std::string_view data) const;
};

// Reads big-endian SFTP fields from a span; any read past the end marks it bad.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    std::string string();
    Bytes blob();
    Attrs attrs();
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == bytes_.size(); }

private:
    bool need(std::size_t n);
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Builds one packet: the length prefix is written by finish().
class Writer {
public:
    // A request with an id field; the id is filled in later by set_request_id.
    Writer(Type type, std::size_t reserve = 64);
    Writer& u8(std::uint8_t v);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& string(std::string_view s);
    Writer& string(std::span<const std::uint8_t> s);
    Writer& empty_attrs() { return u32(0); }
    Bytes finish();  // moves the packet out

private:
    Bytes out_;
};

// Offset of the request id inside an encoded request packet (after length and type).
constexpr std::size_t kIdOffset = 5;
void set_request_id(Bytes& packet, std::uint32_t id);

// Requests. Every one but init carries an id field, filled in when it is sent.
Bytes encode_init(std::uint32_t version = 3);
Bytes encode_open(std::string_view path, std::uint32_t flags);
Bytes encode_close(std::string_view handle);
Bytes encode_read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
Bytes encode_write(std::string_view handle, std::uint64_t offset, std::span<const std::uint8_t> data);
// A WRITE whose data is filled in place: room for `room` bytes from
// write_data_offset on, then finish_write with the count filled.
Bytes encode_write_room(std::string_view handle, std::uint64_t offset, std::size_t room);
constexpr std::size_t write_data_offset(std::size_t handle_len) { return 25 + handle_len; }
void finish_write(Bytes& packet, std::size_t handle_len, std::size_t filled);
Bytes encode_opendir(std::string_view path);
Bytes encode_readdir(std::string_view handle);
Bytes encode_remove(std::string_view path);
Bytes encode_mkdir(std::string_view path);
Bytes encode_rmdir(std::string_view path);
Bytes encode_realpath(std::string_view path);
Bytes encode_limits();
Bytes encode_fsync(std::string_view handle);
Bytes encode_lstat(std::string_view path);
// Sets the owner (user and group ids) of an open file.
Bytes encode_fsetstat_owner(std::string_view handle, std::uint32_t uid, std::uint32_t gid);
// Sets the permission bits of an open file.
Bytes encode_fsetstat_permissions(std::string_view handle, std::uint32_t permissions);
// Version 3 RENAME: servers may refuse it when the new path exists.
Bytes encode_rename(std::string_view from, std::string_view to);
// OpenSSH's extension: rename(2), which replaces an existing new path in one step.
Bytes encode_posix_rename(std::string_view from, std::string_view to);

// A packet's type and body (everything after the type byte).
struct RawPacket {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> body;
};

// Splits a byte stream into packets. Feed bytes, then take packets while any are whole.
class PacketSplitter {
public:
    // Packets longer than this are a protocol error.
    static constexpr std::uint32_t kMaxPacket = 16 * 1024 * 1024;
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole packet, valid until the next call; none when more bytes are needed.
    // Sets bad() on a packet length of 0 or above kMaxPacket.
    std::optional<RawPacket> next();
    bool bad() const { return bad_; }

private:
    Bytes buf_;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

Result<Version> decode_version(const RawPacket& p);
// A reply's request id and content; the error text is "Bad message" for a malformed one.
Result<std::pair<std::uint32_t, Reply>> decode_reply(const RawPacket& p);

// "No such file", "Permission denied", ... by status code.
std::string_view status_name(std::uint32_t code);
// The client's text for an error status: "{name}: {message}".
std::string status_text(const Status& s);

// Values of the OpenSSH limits reply; 0 means no limit.
struct ServerLimits {
    std::uint64_t max_packet = 0, max_read = 0, max_write = 0, max_handles = 0;
};
std::optional<ServerLimits> decode_limits(std::span<const std::uint8_t> body);

}  // namespace morvalen::sftp
