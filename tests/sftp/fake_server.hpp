// An in-memory SFTP v3 server behind a Transport, answering synchronously through
// a ClientCore: the request logic runs without a socket.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "sftp/connection.hpp"

namespace morvalen::testing {

using namespace morvalen::sftp;

// Tests set the public fields to choose what the server holds, allows and refuses, then read files
// and seen to check what the client did. Nothing here is locked: a transport that calls answer()
// from its own thread must be destroyed, which joins that thread, before seen is read.
struct FakeServer {
    std::map<std::string, Bytes> files;
    std::set<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> extensions;  // announced in VERSION
    ServerLimits limits;
    std::vector<std::vector<NameEntry>> batches;  // READDIR answers for every folder
    // Counted from 0 over all files for the server's whole life; -1 never matches, because the
    // count starts at 0.
    int fail_write = -1;                          // index of the WRITE refused
    bool silent = false;                          // answers nothing
    bool short_reads = false;                     // answers READs with fewer bytes than asked, varying
    int fail_rename = -1;                         // index of the version 3 RENAME refused
    // Handles are this text plus a running number, so the first is "h0". Its length matters to
    // tests that work out the largest WRITE that fits a packet.
    std::string handle_text = "h";

    // For requests on a handle, path is the path the handle was opened with. For a rename it is
    // "from to", and for an extension its name comes first.
    struct Seen {
        Type type;
        std::string path;
        std::uint32_t length = 0;  // READ length, WRITE size
    };
    std::vector<Seen> seen;

    Bytes answer(const Bytes& packet);

private:
    int writes_ = 0;
    int renames_ = 0;
    std::map<std::string, std::string> open_;  // handle -> path
    // The next index into batches for each folder handle, so two open listings advance separately.
    std::map<std::string, std::size_t> dir_pos_;
    int next_handle_ = 0;
};

// Answers inside the call: the callback of start() or send() can run before that call returns. The
// server is held by reference and must outlive the transport.
class FakeTransport : public Transport {
public:
    explicit FakeTransport(FakeServer& s) : server_(s) {}
    void start(ClientCore::VersionCallback done) override {
        core_.start(ClientCore::Clock::now(), std::move(done));
        flush();
    }
    void send(Bytes packet, ClientCore::Callback done) override {
        core_.submit(std::move(packet), std::move(done), ClientCore::Clock::now());
        flush();
    }

private:
    void flush() {
        while (core_.has_output()) {
            auto out = core_.output();
            Bytes p(out.begin(), out.end());
            // The packet is copied out and consumed before it is answered, because receive() can
            // run a callback that sends again and enters flush() anew; that inner call must not
            // find this packet still queued.
            core_.consume(out.size());
            // The request is taken but gets no reply, so its callback stays pending in the core.
            if (server_.silent) continue;
            auto reply = server_.answer(p);
            core_.receive(reply);
        }
    }
    FakeServer& server_;
    ClientCore core_;
};

// The same server answering on a thread of its own: it gathers the requests that
// arrive together (up to `hold` of them, or all that came within a moment) and
// answers each batch in reverse order, so answers arrive out of order.
class ReorderingTransport : public Transport {
public:
    explicit ReorderingTransport(FakeServer& s, std::size_t hold = 4) : server_(s), hold_(hold) {
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before shut(), since the core has no lock and belongs to the thread
    // until then. shut() then fails the requests the core still holds.
    ~ReorderingTransport() override {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        core_.shut("sender dropped");
    }
    // Only hands the callback over; run() starts the core, so the core is touched by one thread
    // and callbacks run there, not on the caller's thread.
    void start(ClientCore::VersionCallback done) override {
        std::lock_guard lock(mu_);
        version_ = std::move(done);
        cv_.notify_all();
    }
    void send(Bytes packet, ClientCore::Callback done) override {
        std::lock_guard lock(mu_);
        inbox_.emplace_back(std::move(packet), std::move(done));
        cv_.notify_all();
    }
    // The largest batch answered: how many requests were outstanding at once.
    std::size_t largest_batch() {
        std::lock_guard lock(mu_);
        return largest_;
    }

private:
    // Each round waits for work, gathers a batch under the lock, then submits, answers and
    // delivers it without the lock.
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || version_ || !inbox_.empty(); });
            if (stop_) return;
            if (version_) {
                core_.start(ClientCore::Clock::now(), std::move(version_));
                // Moving from the callback does not promise to leave it empty, and a non-empty one
                // would start the version exchange again on the next round.
                version_ = nullptr;
            }
            // More requests of the same burst are on their way; a quiet moment ends it.
            while (!stop_ && inbox_.size() < hold_)
                if (!cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop_ || inbox_.size() >= hold_; }))
                    break;
            // The 20 ms above is one limit for the whole gathering: a new request rechecks the
            // count but does not extend the time.
            if (stop_) return;
            // Takes everything queued, which can be more than hold_ if several sends got in before
            // this thread had the lock again.
            auto batch = std::move(inbox_);
            inbox_.clear();
            largest_ = std::max(largest_, batch.size());
            // Callbacks run from receive() below and may call send(), which locks the same mutex;
            // keeping it held would deadlock.
            lock.unlock();
            for (auto& [p, done] : batch) core_.submit(std::move(p), std::move(done), ClientCore::Clock::now());
            std::vector<Bytes> replies;
            while (core_.has_output()) {
                auto out = core_.output();
                Bytes p(out.begin(), out.end());
                core_.consume(out.size());
                replies.push_back(server_.answer(p));
            }
            // Requests 5, 6, 7 are answered in that order, so their effects on the server keep the
            // order sent, but the replies arrive as 7, 6, 5. A batch of one is not reordered.
            std::reverse(replies.begin(), replies.end());
            for (const auto& r : replies) core_.receive(r);
            lock.lock();
        }
    }
    FakeServer& server_;
    std::size_t hold_;
    ClientCore core_;  // the thread's own
    std::mutex mu_;
    std::condition_variable cv_;
    ClientCore::VersionCallback version_;
    std::deque<std::pair<Bytes, ClientCore::Callback>> inbox_;
    std::size_t largest_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The writer is given no request id; set_request_id puts it into the finished packet, so the reply
// matches its request.
inline Bytes fake_status(std::uint32_t id, std::uint32_t code, std::string_view msg) {
    Writer w(Type::Status);
    w.u32(code).string(msg).string("");
    auto p = w.finish();
    set_request_id(p, id);
    return p;
}

// Decodes one whole packet, records it in seen before deciding the outcome, and returns one whole
// reply. INIT and unsupported types are not recorded.
inline Bytes FakeServer::answer(const Bytes& packet) {
    // Skips the four-byte packet length, so the type byte is read first.
    Reader r(std::span<const std::uint8_t>(packet).subspan(4));
    const auto type = static_cast<Type>(r.u8());
    // Handled before the id is read, because INIT and VERSION carry a protocol version where other
    // packets have a request id.
    if (type == Type::Init) {
        Writer w(Type::Version);
        w.u32(3);
        for (const auto& [n, d] : extensions) w.string(n).string(d);
        return w.finish();
    }
    const std::uint32_t id = r.u32();
    auto reply = [id](Writer&& w) {
        auto p = w.finish();
        set_request_id(p, id);
        return p;
    };
    // Numbers are not reused after a CLOSE, so an old handle cannot come to mean another file.
    auto handle_reply = [&](const std::string& path) {
        const std::string h = handle_text + std::to_string(next_handle_++);
        open_[h] = path;
        return reply(std::move(Writer(Type::Handle).string(h)));
    };
    switch (type) {
        case Type::Open: {
            const auto path = r.string();
            const auto flags = r.u32();
            seen.push_back({type, path});
            const bool exists = files.contains(path);
            if (!exists && !(flags & open_flag::create))
                return fake_status(id, status_code::no_such_file, "No such file");
            if (exists && (flags & open_flag::exclusive)) return fake_status(id, status_code::failure, "exists");
            // Creates a missing file empty or empties an existing one; opened without truncate, an
            // existing file keeps its content.
            if (!exists || (flags & open_flag::truncate)) files[path].clear();
            return handle_reply(path);
        }
        case Type::Opendir: {
            const auto path = r.string();
            seen.push_back({type, path});
            if (!dirs.contains(path)) return fake_status(id, status_code::no_such_file, "No such file");
            auto p = handle_reply(path);
            // handle_reply has already advanced the counter, so the handle just given out is one
            // below it.
            dir_pos_[handle_text + std::to_string(next_handle_ - 1)] = 0;
            return p;
        }
        case Type::Readdir: {
            const auto h = r.string();
            seen.push_back({type, open_[h]});
            auto& pos = dir_pos_[h];
            if (pos >= batches.size()) return fake_status(id, status_code::eof, "End of file");
            Writer w(Type::Name);
            const auto& b = batches[pos++];
            w.u32(static_cast<std::uint32_t>(b.size()));
            for (const auto& e : b) {
                w.string(e.name).string("long " + e.name);
                std::uint32_t flags = 0;
                if (e.attrs.size) flags |= kAttrSize;
                if (e.attrs.permissions) flags |= kAttrPermissions;
                if (e.attrs.mtime) flags |= kAttrTimes;
                // The flags must name exactly the fields that follow, in protocol order: size,
                // owner ids, permissions, times. Owner ids are sent even for an entry without
                // attributes, so the client has to step over them.
                w.u32(flags | kAttrUidGid);
                if (e.attrs.size) w.u64(*e.attrs.size);
                w.u32(1000).u32(1000);
                if (e.attrs.permissions) w.u32(*e.attrs.permissions);
                if (e.attrs.mtime) w.u32(7).u32(*e.attrs.mtime);
            }
            return reply(std::move(w));
        }
        case Type::Read: {
            const auto h = r.string();
            const auto offset = r.u64();
            const auto len = r.u32();
            // Records the length asked for, not the length answered.
            seen.push_back({type, open_[h], len});
            const auto& f = files[open_[h]];
            if (offset >= f.size()) return fake_status(id, status_code::eof, "End of file");
            auto n = std::min<std::uint64_t>(len, f.size() - offset);
            // The remainder is 0 to len - 1, so a short answer has at least one byte and the
            // client always advances. At offset 0 the remainder is 0 and one byte is returned;
            // offset 1 with len 262134 gives 7920. The size depends only on offset and length, so
            // runs repeat. len must not be 0.
            if (short_reads) n = std::min<std::uint64_t>(n, 1 + (offset * 7919 + len) % len);
            return reply(std::move(Writer(Type::Data).string(std::span<const std::uint8_t>(f).subspan(offset, n))));
        }
        case Type::Write: {
            const auto h = r.string();
            const auto offset = r.u64();
            const auto data = r.blob();
            seen.push_back({type, open_[h], static_cast<std::uint32_t>(data.size())});
            // A refused WRITE is still counted and recorded, but leaves the content untouched.
            if (writes_++ == fail_write) return fake_status(id, status_code::failure, "disk full");
            auto& f = files[open_[h]];
            // Only ever grows the file, filling a gap with zeros, so chunks may arrive in any
            // order.
            if (f.size() < offset + data.size()) f.resize(offset + data.size());
            std::copy(data.begin(), data.end(), f.begin() + static_cast<std::ptrdiff_t>(offset));
            return fake_status(id, status_code::ok, "");
        }
        case Type::Close: {
            const auto h = r.string();
            seen.push_back({type, open_[h]});
            open_.erase(h);
            return fake_status(id, status_code::ok, "");
        }
        case Type::Mkdir:
        case Type::Rmdir:
        case Type::Remove: {
            const auto path = r.string();
            seen.push_back({type, path});
            if (type == Type::Mkdir) {
                if (dirs.contains(path)) return fake_status(id, status_code::failure, "exists");
                dirs.insert(path);
            } else if (type == Type::Rmdir) {
                if (!dirs.erase(path)) return fake_status(id, status_code::no_such_file, "No such file");
            } else if (!files.erase(path)) {
                // A missing file is reported as denied, and so is a folder, since only files are
                // searched.
                return fake_status(id, status_code::permission_denied, "denied");
            }
            return fake_status(id, status_code::ok, "");
        }
        case Type::Lstat: {
            const auto path = r.string();
            seen.push_back({type, path});
            Writer w(Type::Attrs);
            if (const auto f = files.find(path); f != files.end())
                w.u32(kAttrSize | kAttrPermissions).u64(f->second.size()).u32(0100644);
            else if (dirs.contains(path)) w.u32(kAttrPermissions).u32(040755);
            else return fake_status(id, status_code::no_such_file, "No such file");
            return reply(std::move(w));
        }
        case Type::Fsetstat: {
            // The new attributes are not kept: LSTAT goes on reporting 0100644 for every file.
            seen.push_back({type, open_[r.string()]});
            return fake_status(id, status_code::ok, "");
        }
        case Type::Rename: {
            const auto from = r.string();
            const auto to = r.string();
            seen.push_back({type, from + " " + to});
            // Version 3 semantics: an existing new path is refused.
            if (!files.contains(from)) return fake_status(id, status_code::no_such_file, "No such file");
            // The count goes up even when the target exists, but not when the source is missing.
            // Replacing a file by plain renames uses number 0 (refused, target exists), 1 (old
            // file moved aside) and 2 (new file into place), so fail_rename = 2 hits the last
            // step.
            if (renames_++ == fail_rename || files.contains(to)) return fake_status(id, status_code::failure, "exists");
            files[to] = std::move(files[from]);
            files.erase(from);
            return fake_status(id, status_code::ok, "");
        }
        case Type::Realpath: {
            const auto path = r.string();
            seen.push_back({type, path});
            return fake_status(id, status_code::failure, "no realpath");
        }
        case Type::Extended: {
            const auto name = r.string();
            seen.push_back({type, name});
            if (name == "limits@openssh.com") {
                Writer w(Type::ExtendedReply);
                w.u64(limits.max_packet).u64(limits.max_read).u64(limits.max_write).u64(limits.max_handles);
                return reply(std::move(w));
            }
            if (name == "posix-rename@openssh.com") {
                const auto from = r.string();
                const auto to = r.string();
                // Appended to the recorded name, so tests see both paths. Unlike the plain rename,
                // this one replaces an existing target and ignores fail_rename.
                seen.back().path += " " + from + " " + to;
                if (!files.contains(from)) return fake_status(id, status_code::no_such_file, "No such file");
                files[to] = std::move(files[from]);
                files.erase(from);
            }
            // Other extensions, such as fsync, succeed without doing anything, whether or not they
            // were announced.
            return fake_status(id, status_code::ok, "");
        }
        default: return fake_status(id, 8, "unsupported");
    }
}

}  // namespace morvalen::testing
