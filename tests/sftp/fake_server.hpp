// An in-memory SFTP v3 server behind a Transport, answering synchronously through
// a ClientCore: the request logic runs without a socket.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sftp/connection.hpp"

namespace morvalen::testing {

using namespace morvalen::sftp;

struct FakeServer {
    std::map<std::string, Bytes> files;
    std::set<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> extensions;  // announced in VERSION
    ServerLimits limits;
    std::vector<std::vector<NameEntry>> batches;  // READDIR answers for every folder
    int fail_write = -1;                          // index of the WRITE refused
    bool silent = false;                          // answers nothing
    std::string handle_text = "h";

    struct Seen {
        Type type;
        std::string path;
        std::uint32_t length = 0;  // READ length, WRITE size
    };
    std::vector<Seen> seen;

    Bytes answer(const Bytes& packet);

private:
    int writes_ = 0;
    std::map<std::string, std::string> open_;  // handle -> path
    std::map<std::string, std::size_t> dir_pos_;
    int next_handle_ = 0;
};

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
            core_.consume(out.size());
            if (server_.silent) continue;
            auto reply = server_.answer(p);
            core_.receive(reply);
        }
    }
    FakeServer& server_;
    ClientCore core_;
};


inline Bytes fake_status(std::uint32_t id, std::uint32_t code, std::string_view msg) {
    Writer w(Type::Status);
    w.u32(code).string(msg).string("");
    auto p = w.finish();
    set_request_id(p, id);
    return p;
}

inline Bytes FakeServer::answer(const Bytes& packet) {
    Reader r(std::span<const std::uint8_t>(packet).subspan(4));
    const auto type = static_cast<Type>(r.u8());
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
            if (flags & open_flag::create) files[path].clear();
            else if (!files.contains(path)) return fake_status(id, status_code::no_such_file, "No such file");
            return handle_reply(path);
        }
        case Type::Opendir: {
            const auto path = r.string();
            seen.push_back({type, path});
            if (!dirs.contains(path)) return fake_status(id, status_code::no_such_file, "No such file");
            auto p = handle_reply(path);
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
            seen.push_back({type, open_[h], len});
            const auto& f = files[open_[h]];
            if (offset >= f.size()) return fake_status(id, status_code::eof, "End of file");
            const auto n = std::min<std::uint64_t>(len, f.size() - offset);
            return reply(std::move(Writer(Type::Data).string(std::span<const std::uint8_t>(f).subspan(offset, n))));
        }
        case Type::Write: {
            const auto h = r.string();
            const auto offset = r.u64();
            const auto data = r.blob();
            seen.push_back({type, open_[h], static_cast<std::uint32_t>(data.size())});
            if (writes_++ == fail_write) return fake_status(id, status_code::failure, "disk full");
            auto& f = files[open_[h]];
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
                return fake_status(id, status_code::permission_denied, "denied");
            }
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
            return fake_status(id, status_code::ok, "");
        }
        default: return fake_status(id, 8, "unsupported");
    }
}

}  // namespace morvalen::testing
