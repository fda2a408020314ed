/*
 * Builds blocking SFTP operations on a transport that answers through callbacks. request ties a
 * promise to the callback, call waits for its future, and the expect_ functions turn the reply
 * into a value or an error text. start must finish first: it settles limits_ before anyone else
 * holds the connection, so later readers need no lock.
 */
#include "sftp/connection.hpp"

#include <algorithm>
#include <deque>

namespace morvalen::sftp {
namespace {

template <class T>
const T* as(const Reply& r) {
    return std::get_if<T>(&r);
}

// Status other than OK gives its text; any other reply "Unexpected packet".
Error failure_of(const Reply& r) {
    if (const auto* s = as<Status>(r)) return err(status_text(*s));
    return err("Unexpected packet");
}

}  // namespace

void SessionLimits::apply(const ServerLimits& l) {
    // A max_packet of 0 means no stated limit, and a larger one never raises the budget. With
    // 34000 and no read or write limit, read_limit starts from 33991 and write_limit for a 4-byte
    // handle from 33975, before the kMaxPiece cap.
    if (l.max_packet) packet_budget = std::min(packet_budget, l.max_packet);
    server_read = l.max_read;
    server_write = l.max_write;
}

Result<std::shared_ptr<SftpConnection>> SftpConnection::start(std::unique_ptr<Transport> transport) {
    std::shared_ptr<SftpConnection> c(new SftpConnection(std::move(transport)));
    std::promise<Result<Version>> version;
    auto got = version.get_future();
    c->transport_->start([&version](Result<Version> v) { version.set_value(std::move(v)); });
    auto v = got.get();
    if (!v) return v.error();
    if (v->has_extension("limits@openssh.com", "1")) {
        // Any failure of the limits request leaves the defaults in force.
        if (auto r = c->call(encode_limits()); r)
            if (const auto* body = as<ExtendedReplyBody>(*r))
                if (auto l = decode_limits(body->body)) c->limits_.apply(*l);
    }
    c->limits_.fsync = v->has_extension("fsync@openssh.com", "1");
    c->limits_.posix_rename = v->has_extension("posix-rename@openssh.com", "1");
    return c;
}

SftpConnection::~SftpConnection() = default;

std::future<Result<Reply>> SftpConnection::request(Bytes packet) {
    // The promise is shared because std::function needs a copyable callback and a promise can only
    // be moved. The transport must call back exactly once: a second call would throw, and a
    // dropped callback would make get throw.
    auto p = std::make_shared<std::promise<Result<Reply>>>();
    auto f = p->get_future();
    transport_->send(std::move(packet), [p](Result<Reply> r) { p->set_value(std::move(r)); });
    return f;
}

void SftpConnection::fire(Bytes packet) { transport_->send(std::move(packet), nullptr); }

Result<void> expect_ok(Result<Reply> r) {
    if (!r) return r.error();
    if (const auto* s = as<Status>(*r); s && s->code == status_code::ok) return {};
    return failure_of(*r);
}

Result<std::string> expect_handle(Result<Reply> r) {
    if (!r) return r.error();
    if (auto* h = std::get_if<HandleReply>(&*r)) return std::move(h->handle);
    return failure_of(*r);
}

Result<std::string> realpath(SftpConnection& c, std::string_view path) {
    auto r = c.call(encode_realpath(path));
    if (!r) return r.error();
    if (auto* n = std::get_if<NameReply>(&*r)) {
        // A name reply without entries has no front to take, so it counts as malformed.
        if (n->entries.empty()) return err("Bad message");
        return std::move(n->entries.front().name);
    }
    return failure_of(*r);
}

Result<std::vector<NameEntry>> read_dir(SftpConnection& c, std::string_view path) {
    auto handle = expect_handle(c.call(encode_opendir(path)));
    if (!handle) return handle.error();
    std::deque<std::vector<NameEntry>> batches;  // newest first
    for (;;) {
        auto r = c.call(encode_readdir(*handle));
        if (r) {
            if (auto* n = std::get_if<NameReply>(&*r)) {
                // Newest batch goes to the front: replies [a, b] and then [c] end up as c, a, b.
                // An empty batch does not end the loop; only an end-of-file status or a failure
                // does.
                batches.push_front(std::move(n->entries));
                continue;
            }
            if (const auto* s = as<Status>(*r); s && s->code == status_code::eof) break;
        }
        // The handle is closed so it does not stay open on the server.
        c.fire(encode_close(*handle));
        if (!r) return r.error();
        return failure_of(*r);
    }
    // Here the close is waited for, and if it fails the whole listing is given up, although the
    // entries have arrived.
    if (auto closed = expect_ok(c.call(encode_close(*handle))); !closed) return closed.error();
    std::vector<NameEntry> out;
    for (auto& b : batches) std::move(b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Result<void> make_dir(SftpConnection& c, std::string_view path) { return expect_ok(c.call(encode_mkdir(path))); }
Result<void> remove_dir(SftpConnection& c, std::string_view path) { return expect_ok(c.call(encode_rmdir(path))); }
Result<void> remove_file(SftpConnection& c, std::string_view path) { return expect_ok(c.call(encode_remove(path))); }

}  // namespace morvalen::sftp
