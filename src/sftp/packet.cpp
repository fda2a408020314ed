/*
 * Builds outgoing SFTP requests as big-endian byte vectors and turns received bytes back into
 * typed values. On the way out, a Writer lays down a placeholder length, the type and a
 * placeholder id; finish() fills in the length, and set_request_id patches the id in place later.
 * On the way in, PacketSplitter cuts the stream into packets that only point into its buffer, and
 * decode_version or decode_reply copies the fields out through a Reader. A Reader's failure is
 * sticky, so decoders read on and check ok() before handing out a result.
 */
#include "sftp/packet.hpp"

#include <cstring>

namespace morvalen::sftp {

// Both parts must match exactly: a known name announced with other data counts as absent.
bool Version::has_extension(std::string_view name, std::string_view data) const {
    for (const auto& [n, d] : extensions)
        if (n == name && d == data) return true;
    return false;
}

bool Reader::need(std::size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap, while pos_ + n could for a huge
    // n. After one failure even need(0) fails, and later reads yield zeros or empty values.
    if (!ok_ || bytes_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t Reader::u8() {
    if (!need(1)) return 0;
    return bytes_[pos_++];
}

std::uint32_t Reader::u32() {
    if (!need(4)) return 0;
    const auto* p = bytes_.data() + pos_;
    pos_ += 4;
    // The casts come before the shifts: a plain byte promotes to int, where 0x80 << 24 does not
    // fit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t Reader::u64() {
    // The high half is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
}

Bytes Reader::blob() {
    const std::uint32_t n = u32();
    // The claimed length is checked against the bytes present before anything is allocated for it.
    if (!need(n)) return {};
    Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
}

std::string Reader::string() {
    const std::uint32_t n = u32();
    if (!need(n)) return {};
    std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return out;
}

// Fields have no tags of their own, so each flagged one must be consumed in this order, kept or
// not. After a short read the result may hold zeros as if they were sent; callers must check ok().
Attrs Reader::attrs() {
    Attrs a;
    const std::uint32_t flags = u32();
    if (flags & kAttrSize) a.size = u64();
    if (flags & kAttrUidGid) {
        const std::uint32_t uid = u32();
        a.owner = std::pair{uid, u32()};
    }
    if (flags & kAttrPermissions) a.permissions = u32();
    if (flags & kAttrTimes) {
        u32();  // access time
        a.mtime = u32();
    }
    if (flags & kAttrExtended) {
        const std::uint32_t count = u32();
        // The count comes from the server; ok_ ends the loop once the bytes run out, however large
        // the count is.
        for (std::uint32_t i = 0; i < count && ok_; ++i) string(), string();
    }
    return a;
}

Writer::Writer(Type type, std::size_t reserve) {
    // The 9 is 4 bytes of length, 1 of type and 4 of id.
    out_.reserve(reserve + 9);
    out_.resize(4);  // length, written by finish
    out_.push_back(static_cast<std::uint8_t>(type));
    if (type != Type::Init && type != Type::Version) u32(0);  // request id
}

Writer& Writer::u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}

Writer& Writer::u32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    out_.insert(out_.end(), b, b + 4);
    return *this;
}

Writer& Writer::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
}

Writer& Writer::string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
}

Writer& Writer::string(std::span<const std::uint8_t> s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
}

// The length does not count its own 4 bytes: encode_init(3) makes 9 bytes with a length of 5. Call
// it last, as the buffer is moved out.
Bytes Writer::finish() {
    const auto n = static_cast<std::uint32_t>(out_.size() - 4);
    out_[0] = std::uint8_t(n >> 24);
    out_[1] = std::uint8_t(n >> 16);
    out_[2] = std::uint8_t(n >> 8);
    out_[3] = std::uint8_t(n);
    return std::move(out_);
}

// Overwrites four bytes, so the length stays right. Not for an init packet, which holds its
// version at this offset.
void set_request_id(Bytes& packet, std::uint32_t id) {
    packet[kIdOffset] = std::uint8_t(id >> 24);
    packet[kIdOffset + 1] = std::uint8_t(id >> 16);
    packet[kIdOffset + 2] = std::uint8_t(id >> 8);
    packet[kIdOffset + 3] = std::uint8_t(id);
}

Bytes encode_init(std::uint32_t version) { return Writer(Type::Init).u32(version).finish(); }

Bytes encode_open(std::string_view path, std::uint32_t flags) {
    return Writer(Type::Open, path.size() + 12).string(path).u32(flags).empty_attrs().finish();
}
Bytes encode_close(std::string_view handle) { return Writer(Type::Close).string(handle).finish(); }
Bytes encode_read(std::string_view handle, std::uint64_t offset, std::uint32_t length) {
    return Writer(Type::Read).string(handle).u64(offset).u32(length).finish();
}
Bytes encode_write(std::string_view handle, std::uint64_t offset, std::span<const std::uint8_t> data) {
    return Writer(Type::Write, handle.size() + data.size() + 16).string(handle).u64(offset).string(data).finish();
}
// Until finish_write runs, the length prefix and the data count still describe a write of no data.
Bytes encode_write_room(std::string_view handle, std::uint64_t offset, std::size_t room) {
    Bytes packet = Writer(Type::Write, handle.size() + room + 16).string(handle).u64(offset).u32(0).finish();
    packet.resize(packet.size() + room);
    return packet;
}
// handle_len must be that of the encoded handle, and filled at most the room reserved. With a
// 4-byte handle and 100 bytes filled, data starts at 29, the count goes to offset 25, the packet
// shrinks to 129 bytes and its prefix becomes 125.
void finish_write(Bytes& packet, std::size_t handle_len, std::size_t filled) {
    const auto put = [&](std::size_t at, std::size_t v) {
        for (int k = 0; k < 4; ++k) packet[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    };
    packet.resize(write_data_offset(handle_len) + filled);
    put(write_data_offset(handle_len) - 4, filled);
    put(0, packet.size() - 4);
}
Bytes encode_opendir(std::string_view path) { return Writer(Type::Opendir).string(path).finish(); }
Bytes encode_readdir(std::string_view handle) { return Writer(Type::Readdir).string(handle).finish(); }
Bytes encode_remove(std::string_view path) { return Writer(Type::Remove).string(path).finish(); }
Bytes encode_mkdir(std::string_view path) { return Writer(Type::Mkdir).string(path).empty_attrs().finish(); }
Bytes encode_rmdir(std::string_view path) { return Writer(Type::Rmdir).string(path).finish(); }
Bytes encode_realpath(std::string_view path) { return Writer(Type::Realpath).string(path).finish(); }
Bytes encode_limits() { return Writer(Type::Extended).string("limits@openssh.com").finish(); }
Bytes encode_fsync(std::string_view handle) {
    return Writer(Type::Extended).string("fsync@openssh.com").string(handle).finish();
}
Bytes encode_lstat(std::string_view path) { return Writer(Type::Lstat).string(path).finish(); }
Bytes encode_fsetstat_owner(std::string_view handle, std::uint32_t uid, std::uint32_t gid) {
    // The flags word announces which fields follow; user and group share one flag, so both must be
    // sent.
    return Writer(Type::Fsetstat).string(handle).u32(kAttrUidGid).u32(uid).u32(gid).finish();
}
Bytes encode_fsetstat_permissions(std::string_view handle, std::uint32_t permissions) {
    return Writer(Type::Fsetstat).string(handle).u32(kAttrPermissions).u32(permissions).finish();
}
Bytes encode_rename(std::string_view from, std::string_view to) {
    return Writer(Type::Rename, from.size() + to.size() + 8).string(from).string(to).finish();
}
Bytes encode_posix_rename(std::string_view from, std::string_view to) {
    return Writer(Type::Extended, from.size() + to.size() + 40)
        .string("posix-rename@openssh.com")
        .string(from)
        .string(to)
        .finish();
}

// May move or reallocate the buffer, so packets taken from next() must be decoded before more
// bytes are fed.
void PacketSplitter::feed(std::span<const std::uint8_t> bytes) {
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    } else if (pos_ > (1u << 20) && pos_ * 2 > buf_.size()) {
        // Dropping consumed bytes shifts the rest down, so it waits until they exceed 1 MiB and
        // half the buffer: with 3 of 4 MiB consumed, only 1 MiB moves.
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<RawPacket> PacketSplitter::next() {
    if (bad_ || buf_.size() - pos_ < 4) return std::nullopt;
    const auto* p = buf_.data() + pos_;
    const std::uint32_t len = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                              p[3];
    // Checked before waiting for the body, so an absurd length is not buffered for. A length of 0
    // would leave no type byte, and len - 1 below would wrap. bad_ is not reset, as the next
    // packet's start is unknown.
    if (len == 0 || len > kMaxPacket) {
        bad_ = true;
        return std::nullopt;
    }
    // pos_ stays put, so the length is read again once more bytes have come.
    if (buf_.size() - pos_ - 4 < len) return std::nullopt;
    RawPacket out{p[4], std::span<const std::uint8_t>(p + 5, len - 1)};
    pos_ += 4 + len;
    return out;
}

Result<Version> decode_version(const RawPacket& p) {
    if (p.type != static_cast<std::uint8_t>(Type::Version)) return err("Unexpected packet");
    Reader r(p.body);
    Version v;
    v.version = r.u32();
    while (r.ok() && !r.at_end()) {
        auto name = r.string();
        auto data = r.string();
        // A pair cut short is not kept, and the failure ends the loop. The version number itself
        // is left for the caller to judge.
        if (r.ok()) v.extensions.emplace_back(std::move(name), std::move(data));
    }
    if (!r.ok()) return err("Bad message");
    return v;
}

Result<std::pair<std::uint32_t, Reply>> decode_reply(const RawPacket& p) {
    Reader r(p.body);
    const std::uint32_t id = r.u32();
    Reply reply;
    switch (static_cast<Type>(p.type)) {
        case Type::Status: {
            Status s;
            s.code = r.u32();
            // Version 3 servers may omit the message and language tag.
            if (!r.at_end()) s.message = r.string();
            reply = std::move(s);
            break;
        }
        case Type::Handle: reply = HandleReply{r.string()}; break;
        case Type::Data: reply = DataReply{r.blob()}; break;
        case Type::Name: {
            NameReply n;
            const std::uint32_t count = r.u32();
            // Entries are added as they are read, with no space reserved from the server's count,
            // and a short body stops the loop.
            for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
                NameEntry e;
                e.name = r.string();
                r.string();  // long name
                e.attrs = r.attrs();
                n.entries.push_back(std::move(e));
            }
            reply = std::move(n);
            break;
        }
        case Type::Attrs: reply = AttrsReply{r.attrs()}; break;
        case Type::ExtendedReply:
            // A good id read proves that the body has the 4 bytes skipped here.
            if (r.ok()) reply = ExtendedReplyBody{Bytes(p.body.begin() + 4, p.body.end())};
            break;
        default: return err("Unexpected packet");
    }
    // One check covers the id and each case above; bytes left over after the known fields are
    // ignored.
    if (!r.ok()) return err("Bad message");
    return std::pair{id, std::move(reply)};
}

std::string_view status_name(std::uint32_t code) {
    static constexpr std::string_view names[] = {
        "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
        "Bad message", "No connection", "Connection lost", "Operation unsupported"};
    // The code indexes the table: 2 gives "No such file", 9 and above "Unknown".
    return code < std::size(names) ? names[code] : "Unknown";
}

// With no message from the server, the text ends in ": ".
std::string status_text(const Status& s) { return std::string(status_name(s.code)) + ": " + s.message; }

std::optional<ServerLimits> decode_limits(std::span<const std::uint8_t> body) {
    Reader r(body);
    // Braces evaluate left to right, so the four reads match the field order. Fewer than 32 bytes
    // gives none.
    ServerLimits l{r.u64(), r.u64(), r.u64(), r.u64()};
    if (!r.ok()) return std::nullopt;
    return l;
}

}  // namespace morvalen::sftp
