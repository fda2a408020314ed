#include "sftp/transfer.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>

#include "base/log.hpp"
#include "sftp/local_file.hpp"

namespace morvalen::sftp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An answer and when it came (on the transport's thread, not when it was taken).
struct Answer {
    Result<Reply> reply = err("");
    Clock::time_point at;
};

struct InFlight {
    Clock::time_point sent;
    std::future<Answer> answer;
};

InFlight ask(SftpConnection& c, Bytes packet) {
    auto p = std::make_shared<std::promise<Answer>>();
    InFlight f{Clock::now(), p->get_future()};
    c.send(std::move(packet), [p](Result<Reply> r) { p->set_value(Answer{std::move(r), Clock::now()}); });
    return f;
}

// How many requests of one file may be in flight: grows by one for each answer
// that took under a second, halves for one that took more than two. It starts at
// eight, or at fewer when that many pieces would pass the byte bound.
class Window {
public:
    Window(std::size_t most, std::uint64_t piece)
        : most_(std::clamp<std::uint64_t>(TransferWindow::kBytes / std::max<std::uint64_t>(piece, 1), 1, most)) {}
    std::size_t size() const { return size_; }
    void answered(Clock::duration took) {
        if (took > 2s) size_ = std::max<std::size_t>(1, size_ / 2);
        else if (took < 1s) size_ = std::min(most_, size_ + 1);
    }

private:
    std::size_t most_;
    std::size_t size_ = std::min<std::size_t>(most_, 8);
};

Error failure_of(const Reply& r) {
    if (const auto* s = std::get_if<Status>(&r)) return err(status_text(*s));
    return err("Unexpected packet");
}

Result<void> expect_ok_answer(Answer&& a) { return expect_ok(std::move(a.reply)); }

}  // namespace

Result<void> read_remote_file(SftpConnection& c, std::string_view path, const ContentSink& sink) {
    auto handle = expect_handle(c.call(encode_open(path, open_flag::read)));
    if (!handle) return err("open remote failed: " + handle.error().text);
    struct Release {
        SftpConnection& c;
        const std::string& h;
        ~Release() { c.fire(encode_close(h)); }
    } release{c, *handle};

    struct Read {
        std::uint64_t offset;
        std::uint32_t length;
        InFlight f;
    };
    // In offset order: the next bytes of the file are always the front's.
    std::deque<Read> window;
    const auto piece = static_cast<std::uint32_t>(std::max<std::uint64_t>(c.limits().read_limit(), 1));
    Window depth(TransferWindow::kReads, piece);
    auto send = [&](std::uint64_t offset, std::uint32_t length) {
        return Read{offset, length, ask(c, encode_read(*handle, offset, length))};
    };
    std::uint64_t next = 0;
    for (;;) {
        while (window.size() < depth.size()) {
            window.push_back(send(next, piece));
            next += piece;
        }
        Read r = std::move(window.front());
        window.pop_front();
        Answer a = r.f.answer.get();
        if (!a.reply) return err("read remote failed: " + a.reply.error().text);
        depth.answered(a.at - r.f.sent);
        if (auto* d = std::get_if<DataReply>(&*a.reply)) {
            // No data is the end of the file, like an end-of-file status.
            if (d->data.empty()) break;
            if (d->data.size() > r.length) return err("read remote failed: Bad message");
            if (auto w = sink(d->data); !w) return w;
            // A short answer: the rest of its range comes next, ahead of the others.
            if (d->data.size() < r.length)
                window.push_front(
                    send(r.offset + d->data.size(), r.length - static_cast<std::uint32_t>(d->data.size())));
            continue;
        }
        if (const auto* s = std::get_if<Status>(&*a.reply); s && s->code == status_code::eof) break;
        return err("read remote failed: " + failure_of(*a.reply).text);
    }
    // Answers still outstanding (all past the end) are dropped as they come.
    return sink({});
}

namespace {

std::optional<std::uint32_t> status_of(const Result<Reply>& r) {
    if (!r) return std::nullopt;
    if (const auto* s = std::get_if<Status>(&*r)) return s->code;
    return std::nullopt;
}

std::optional<Attrs> attrs_of(Result<Reply> r) {
    if (!r) return std::nullopt;
    if (auto* a = std::get_if<AttrsReply>(&*r)) return a->attrs;
    return std::nullopt;
}

// Folder part (up to and with the last "/") and name of a remote path.
std::pair<std::string_view, std::string_view> split_path(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

Result<std::string> name_beside(std::string_view path) {
    const auto [dir, name] = split_path(path);
    auto temp = replacement_name(name);
    if (!temp) return temp.error();
    return std::string(dir) + *temp;
}

// Where an upload goes. A regular file (or the one a link names) is replaced by a
// new file written beside it, so that a failed upload leaves it as it was; a
// device or a dangling link is written in place, as only that keeps it what it is.
struct Target {
    std::string path;
    std::optional<Attrs> replaced;  // the existing file's, carried over to the new one
    bool in_place = false;
};

Result<Target> find_target(SftpConnection& c, std::string_view path) {
    // Together: whether the file may be written (an open that neither creates nor
    // truncates), and what the path is.
    auto probe = c.request(encode_open(path, open_flag::write));
    auto lstat = c.request(encode_lstat(path));
    auto opened = probe.get();
    auto st = attrs_of(lstat.get());
    const auto refused = status_of(opened);
    if (auto h = expect_handle(std::move(opened)); h) {
        c.fire(encode_close(*h));
    } else {
        if (refused != status_code::no_such_file) return err("create remote failed: " + h.error().text);
        // Nothing to keep; a dangling link makes the file it names, as before.
        return Target{std::string(path), std::nullopt, st && st->is_link()};
    }
    if (st && st->is_regular()) return Target{std::string(path), st};
    if (st && st->is_link())
        if (auto real = realpath(c, path))
            if (auto named = attrs_of(c.call(encode_lstat(*real))); named && named->is_regular())
                return Target{std::move(*real), named};
    return Target{std::string(path), std::nullopt, true};
}

// Writes the content through an open handle with a window of writes in flight,
// then waits for every answer and, with `sync` where the server offers it, for the
// file to reach its disk. "write remote failed: {e}", "flush failed: {e}", or the
// source's error.
Result<void> write_content(SftpConnection& c, const std::string& handle, const ContentSource& source, bool sync) {
    const std::uint64_t chunk_limit = c.limits().write_limit(handle.size());
    Window depth(TransferWindow::kWrites, chunk_limit);
    std::deque<InFlight> in_flight;
    // A limit of 0 takes no bytes: one byte read tells whether any remain.
    const auto room = static_cast<std::size_t>(std::max<std::uint64_t>(chunk_limit, 1));
    std::uint64_t offset = 0;
    for (;;) {
        // The content is read straight into the request that carries it.
        Bytes packet = encode_write_room(handle, offset, room);
        auto n = source(std::span(packet).subspan(write_data_offset(handle.size())));
        if (!n) return n.error();
        if (*n == 0) break;
        while (in_flight.size() >= depth.size()) {
            auto a = in_flight.front().answer.get();
            depth.answered(a.at - in_flight.front().sent);
            in_flight.pop_front();
            if (auto ok = expect_ok_answer(std::move(a)); !ok) return err("write remote failed: " + ok.error().text);
        }
        if (chunk_limit == 0) return err("write remote failed: write zero");
        finish_write(packet, handle.size(), *n);
        in_flight.push_back(ask(c, std::move(packet)));
        offset += *n;
        if (*n < room) break;
    }
    while (!in_flight.empty()) {
        auto ok = expect_ok_answer(in_flight.front().answer.get());
        in_flight.pop_front();
        if (!ok) return err("flush failed: " + ok.error().text);
    }
    if (sync && c.limits().fsync)
        if (auto ok = expect_ok(c.call(encode_fsync(handle))); !ok) return err("flush failed: " + ok.error().text);
    return {};
}

// Puts the complete new file in the target's place. OpenSSH's rename replaces in
// one step; the plain one may refuse an existing target, which is then moved
// aside first and back again should the new file not take its place.
Result<void> replace(SftpConnection& c, const std::string& temp, const Target& t) {
    if (c.limits().posix_rename && expect_ok(c.call(encode_posix_rename(temp, t.path)))) return {};
    auto moved = expect_ok(c.call(encode_rename(temp, t.path)));
    if (moved || !t.replaced) return moved;
    auto aside = name_beside(t.path);
    if (!aside) return aside.error();
    if (auto a = expect_ok(c.call(encode_rename(t.path, *aside))); !a) return a;
    if (auto m = expect_ok(c.call(encode_rename(temp, t.path))); !m) {
        if (auto back = expect_ok(c.call(encode_rename(*aside, t.path))); !back)
            log::warn("sftp", "the old " + t.path + " stays at " + *aside + ": " + back.error().text);
        return m;
    }
    if (auto removed = expect_ok(c.call(encode_remove(*aside))); !removed)
        log::warn("sftp", "the old file stays at " + *aside + ": " + removed.error().text);
    return {};
}

// The content into a new file beside the target, renamed over it once complete;
// on any failure the new file is removed and the target left as it was.
Result<void> write_beside(SftpConnection& c, const Target& t, const std::string& temp, const std::string& handle,
                          const ContentSource& source) {
    bool open = true;
    struct Cleanup {
        SftpConnection& c;
        const std::string& temp;
        const std::string& handle;
        const bool& open;
        bool done = false;
        ~Cleanup() {
            if (done) return;
            // Answered in order: the close before the removal, which is awaited so
            // that it goes out before a connection of the caller's alone is closed.
            if (open) c.fire(encode_close(handle));
            if (auto removed = expect_ok(c.call(encode_remove(temp))); !removed)
                log::debug("sftp", "the partial file " + temp + " stays: " + removed.error().text);
        }
    } cleanup{c, temp, handle, open};

    if (t.replaced) {
        // The owner first: changing it may clear the set-id bits.
        if (t.replaced->owner)
            c.fire(encode_fsetstat_owner(handle, t.replaced->owner->first, t.replaced->owner->second));
        if (t.replaced->permissions) c.fire(encode_fsetstat_permissions(handle, *t.replaced->permissions & 07777));
    }
    // A file renamed over an old one is on the disk first: a crash of the server's
    // host just after the rename cannot leave an empty file where the old one was.
    // A new name has nothing to lose, and takes no wait for the disk (as OpenSSH's
    // put).
    if (auto w = write_content(c, handle, source, t.replaced.has_value()); !w) return w;
    open = false;
    if (auto ok = expect_ok(c.call(encode_close(handle))); !ok) return err("close remote failed: " + ok.error().text);
    if (auto r = replace(c, temp, t); !r) return err("close remote failed: " + r.error().text);
    cleanup.done = true;
    return {};
}

// Open (write, create, truncate), write, flush, close: the target itself.
Result<void> write_in_place(SftpConnection& c, std::string_view path, const ContentSource& source) {
    auto handle = expect_handle(c.call(encode_open(path, open_flag::write | open_flag::create | open_flag::truncate)));
    if (!handle) return err("create remote failed: " + handle.error().text);
    bool closed = false;
    struct Release {
        SftpConnection& c;
        const std::string& h;
        const bool& closed;
        ~Release() {
            if (!closed) c.fire(encode_close(h));
        }
    } release{c, *handle, closed};
    if (auto w = write_content(c, *handle, source, true); !w) return w;
    closed = true;
    if (auto ok = expect_ok(c.call(encode_close(*handle))); !ok) return err("close remote failed: " + ok.error().text);
    return {};
}

}  // namespace

Result<void> write_remote_file(SftpConnection& c, std::string_view path, const ContentSource& source) {
    auto t = find_target(c, path);
    if (!t) return t.error();
    if (!t->in_place) {
        auto temp = name_beside(t->path);
        if (!temp) return err("create remote failed: " + temp.error().text);
        auto opened = c.call(encode_open(*temp, open_flag::write | open_flag::create | open_flag::exclusive));
        const auto refused = status_of(opened);
        auto handle = expect_handle(std::move(opened));
        if (handle) return write_beside(c, *t, *temp, *handle, source);
        // A file that may be written in a folder that takes no new one: in place,
        // as before. A new file fails there with the server's own answer.
        if (t->replaced && refused != status_code::permission_denied)
            return err("create remote failed: " + handle.error().text);
    }
    return write_in_place(c, path, source);
}

ContentSource content_of(std::span<const std::uint8_t> content) {
    return [content](std::span<std::uint8_t> into) mutable -> Result<std::size_t> {
        const std::size_t n = std::min(into.size(), content.size());
        std::copy_n(content.begin(), n, into.begin());
        content = content.subspan(n);
        return n;
    };
}

Result<void> write_remote_file(SftpConnection& c, std::string_view path, std::span<const std::uint8_t> content) {
    return write_remote_file(c, path, content_of(content));
}

Result<void> download_file(SftpConnection& c, std::string_view remote, const std::string& local) {
    // Made at the first answer, so a read that fails at once touches nothing local.
    std::optional<ReplacementFile> out;
    return read_remote_file(c, remote, [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        if (!out) {
            auto f = ReplacementFile::create(local);
            if (!f) return err("write local failed: " + f.error().text);
            out.emplace(std::move(*f));
        }
        auto w = bytes.empty() ? out->commit() : out->write(bytes);
        if (!w) return err("write local failed: " + w.error().text);
        return {};
    });
}

Result<void> upload_file(SftpConnection& c, const std::string& local, std::string_view remote) {
    auto fd = open_regular_file(local);
    if (!fd) return err("read local failed: " + fd.error().text);
    return write_remote_file(c, remote, [&fd](std::span<std::uint8_t> into) -> Result<std::size_t> {
        auto n = read_full(fd->get(), into);
        if (!n) return err("read local failed: " + n.error().text);
        return n;
    });
}

}  // namespace morvalen::sftp
