// SFTP packets from a server: the stream splitter and every reply decoder. The
// splitter must cut the same packets however the stream is chunked.
#include "sftp/packet.hpp"

#include <vector>

#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::sftp;

namespace {

// Holds its own copy of the body, so the packets of two runs can be compared after their splitters
// are gone.
struct Cut {
    std::uint8_t type;
    Bytes body;
    bool operator==(const Cut&) const = default;
};

// The chunk must be at least 1, or the loop would never advance. Packets cut before the stream
// turns bad stay in the result, so both runs must agree on them too.
std::vector<Cut> split(std::span<const std::uint8_t> stream, std::size_t chunk, bool& bad) {
    PacketSplitter s;
    std::vector<Cut> out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        s.feed(stream.subspan(at, std::min(chunk, stream.size() - at)));
        while (auto p = s.next()) out.push_back({p->type, Bytes(p->body.begin(), p->body.end())});
        if (s.bad()) break;
    }
    bad = s.bad();
    return out;
}

void decode_all(const RawPacket& p) {
    if (auto v = decode_version(p)) {
        for (const auto& [name, value] : v->extensions) (void)v->has_extension(name, value);
    }
    if (auto r = decode_reply(p)) {
        if (auto* st = std::get_if<Status>(&r->second)) (void)status_text(*st);
    } else {
        // A packet that cannot be decoded is fine, but only with one of these two texts.
        FUZZ_CHECK(r.error().text == "Bad message" || r.error().text == "Unexpected packet", r.error().text);
    }
    (void)decode_limits(p.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    // The whole input as one packet's type and body.
    if (size > 0) decode_all({data[0], stream.subspan(1)});

    bool bad_whole = false, bad_bytes = false;
    // An empty input would give chunk 0, hence the lower bound of 1.
    const auto whole = split(stream, std::max<std::size_t>(size, 1), bad_whole);
    // Chunks are 1 to 7 bytes by input size: 20 bytes give 1 + 20 % 7 = 7, so pieces of 7, 7 and
    // 6.
    const auto bytewise = split(stream, 1 + size % 7, bad_bytes);
    FUZZ_CHECK(whole == bytewise && bad_whole == bad_bytes, "chunking changed the packets");
    for (const auto& c : whole) decode_all({c.type, c.body});
    return 0;
}
