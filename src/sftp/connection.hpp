// SftpConnection: one SFTP client session over a transport, and the file
// operations that run on it. Blocking calls; any thread, any number at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/client_core.hpp"
#include "sftp/packet.hpp"

namespace morvalen::sftp {

// Carries requests to the server and answers back. Any thread.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void start(ClientCore::VersionCallback done) = 0;
    // The callback runs on the transport's own thread; it must not block.
    virtual void send(Bytes packet, ClientCore::Callback done) = 0;
};

// Limits fixed when the session starts, from the server's version and limits replies.
struct SessionLimits {
    static constexpr std::uint64_t kPacketBudget = 0x40000;
    // The largest piece one READ or WRITE carries: a DATA reply holding it (type,
    // id and length, 9 bytes, before the data) still fits the packet decoder.
    static constexpr std::uint64_t kMaxPiece = PacketSplitter::kMaxPacket - 9;
    std::uint64_t packet_budget = kPacketBudget;
    std::uint64_t server_read = 0, server_write = 0;
    bool fsync = false;
    bool posix_rename = false;  // the server offers OpenSSH's rename that replaces

    std::uint64_t read_limit() const { return std::min(server_read ? server_read : packet_budget - 9, kMaxPiece); }
    std::uint64_t write_limit(std::size_t handle_len) const {
        if (server_write) return std::min(server_write, kMaxPiece);
        const std::uint64_t overhead = 21 + handle_len;
        return packet_budget > overhead ? std::min(packet_budget - overhead, kMaxPiece) : 0;
    }
    void apply(const ServerLimits& l);
};

class SftpConnection {
public:
    // Runs the version exchange and asks for the server's limits when it offers them.
    // The error is the client's text; callers add their prefix.
    static Result<std::shared_ptr<SftpConnection>> start(std::unique_ptr<Transport> transport);
    ~SftpConnection();

    std::future<Result<Reply>> request(Bytes packet);
    Result<Reply> call(Bytes packet) { return request(std::move(packet)).get(); }
    // The callback runs on the transport's thread and must not block.
    void send(Bytes packet, ClientCore::Callback done) { transport_->send(std::move(packet), std::move(done)); }
    // Sends and ignores the answer.
    void fire(Bytes packet);
    const SessionLimits& limits() const { return limits_; }

private:
    explicit SftpConnection(std::unique_ptr<Transport> t) : transport_(std::move(t)) {}
    std::unique_ptr<Transport> transport_;
    SessionLimits limits_;
};

// Answer checks: the client's text for anything but the wanted reply.
Result<void> expect_ok(Result<Reply> r);
Result<std::string> expect_handle(Result<Reply> r);

// REALPATH: the first name of the answer.
Result<std::string> realpath(SftpConnection& c, std::string_view path);

// OPENDIR, READDIR until end of file, CLOSE. Entries of the last batch come first,
// each batch in the server's order. The error is the client's text.
Result<std::vector<NameEntry>> read_dir(SftpConnection& c, std::string_view path);

// One request answered by a status; the error is the client's text.
Result<void> make_dir(SftpConnection& c, std::string_view path);
Result<void> remove_dir(SftpConnection& c, std::string_view path);
Result<void> remove_file(SftpConnection& c, std::string_view path);

}  // namespace morvalen::sftp
