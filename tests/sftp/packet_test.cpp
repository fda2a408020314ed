/*
 * Checks the SFTP packet layer on plain byte strings, with no connection involved. Requests come
 * out of the encoders as whole packets, length first and with id 0, which set_request_id
 * overwrites afterwards. In the other direction, replies built with Writer or written by hand go
 * through PacketSplitter, which cuts the byte stream into packets, and then to decode_reply or
 * decode_version.
 */
#include "sftp/packet.hpp"

#include <gtest/gtest.h>

namespace morvalen::sftp {
namespace {

Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

TEST(SftpPacket, RequestsEncodeLengthTypeIdAndFields) {
    // Length 19 counts what follows it: type 1, id 4, path 4 + 2, open flags 4 and attribute flags
    // 4. The open flags 2, 8 and 16 add up to 26.
    auto p = encode_open("/a", open_flag::write | open_flag::create | open_flag::truncate);
    set_request_id(p, 7);
    EXPECT_EQ(p, hex({0, 0, 0, 19, 3, 0, 0, 0, 7, 0, 0, 0, 2, '/', 'a', 0, 0, 0, 26, 0, 0, 0, 0}));
    EXPECT_EQ(encode_init(), hex({0, 0, 0, 5, 1, 0, 0, 0, 3}));
    // The offset 2^32 + 2 puts a bit in both halves of the 64-bit field, so cutting it to 32 bits
    // would show.
    auto r = encode_read("h", 0x100000002ull, 32);
    EXPECT_EQ(r, hex({0, 0, 0, 22, 5, 0, 0, 0, 0, 0, 0, 0, 1, 'h', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 32}));
    // MKDIR carries an empty attribute set: flags 0, no fields.
    EXPECT_EQ(encode_mkdir("d"), hex({0, 0, 0, 14, 14, 0, 0, 0, 0, 0, 0, 0, 1, 'd', 0, 0, 0, 0}));
}

TEST(SftpPacket, SplitterWaitsForWholePacketsAcrossFeeds) {
    Writer w(Type::Status);
    w.u32(2).string("gone").string("en");
    auto p = w.finish();
    set_request_id(p, 9);
    Bytes two = p;
    two.insert(two.end(), p.begin(), p.end());
    PacketSplitter s;
    // Three bytes are less than the length field itself. The next feed completes the first packet
    // and brings three bytes of the second.
    s.feed(std::span<const std::uint8_t>(two).first(3));
    EXPECT_FALSE(s.next());
    s.feed(std::span<const std::uint8_t>(two).subspan(3, p.size()));
    auto first = s.next();
    ASSERT_TRUE(first);
    auto reply = decode_reply(*first);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, 9u);
    EXPECT_EQ(status_text(std::get<Status>(reply->second)), "No such file: gone");
    EXPECT_FALSE(s.next());
    s.feed(std::span<const std::uint8_t>(two).subspan(3 + p.size()));
    EXPECT_TRUE(s.next());
}

TEST(SftpPacket, NameReplyKeepsOnlySizePermissionsAndMtime) {
    Writer w(Type::Name);
    w.u32(2);
    // Every attribute, an extended pair included.
    w.string("f").string("-rw f").u32(kAttrSize | kAttrUidGid | kAttrPermissions | kAttrTimes | kAttrExtended);
    // Size 5000000000 needs more than 32 bits, mtime 4000000000 more than a signed 32-bit number.
    // The extended pair must be consumed in full, or the second entry would be read from the wrong
    // place.
    w.u64(5000000000ull).u32(1).u32(2).u32(0100644).u32(11).u32(4000000000u).u32(1).string("k").string("v");
    // No attributes at all.
    w.string("bare").string("bare").u32(0);
    auto p = w.finish();
    PacketSplitter s;
    s.feed(p);
    auto reply = decode_reply(*s.next());
    ASSERT_TRUE(reply);
    const auto& n = std::get<NameReply>(reply->second);
    ASSERT_EQ(n.entries.size(), 2u);
    EXPECT_EQ(n.entries[0].name, "f");
    EXPECT_EQ(n.entries[0].attrs.size, 5000000000ull);
    EXPECT_EQ(n.entries[0].attrs.permissions, 0100644u);
    EXPECT_EQ(n.entries[0].attrs.mtime, 4000000000u);
    EXPECT_FALSE(n.entries[0].attrs.is_dir());
    EXPECT_FALSE(n.entries[1].attrs.size || n.entries[1].attrs.permissions || n.entries[1].attrs.mtime);
}

TEST(SftpPacket, MalformedAndUnknownPackets) {
    // A truncated HANDLE is a bad message; an unknown type an unexpected packet.
    Bytes truncated = hex({0, 0, 0, 9, 102, 0, 0, 0, 1, 0, 0, 0, 9});
    Bytes unknown = hex({0, 0, 0, 5, 77, 0, 0, 0, 1});
    PacketSplitter s;
    s.feed(truncated);
    s.feed(unknown);
    EXPECT_EQ(decode_reply(*s.next()).error().text, "Bad message");
    EXPECT_EQ(decode_reply(*s.next()).error().text, "Unexpected packet");
    PacketSplitter huge;
    // Length 0x7f000000 is refused on sight, though only the type byte has followed; bad() tells
    // this from waiting for more.
    huge.feed(hex({0x7f, 0, 0, 0, 101}));
    EXPECT_FALSE(huge.next());
    EXPECT_TRUE(huge.bad());
}

TEST(SftpPacket, StatusNamesAndVersionExtensions) {
    const char* names[] = {"Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
                           "Bad message", "No connection", "Connection lost", "Operation unsupported"};
    for (std::uint32_t c = 0; c < 9; ++c) EXPECT_EQ(status_name(c), names[c]);
    Writer v(Type::Version);
    v.u32(3).string("limits@openssh.com").string("1").string("fsync@openssh.com").string("2");
    auto vp = v.finish();
    PacketSplitter s;
    s.feed(vp);
    auto version = decode_version(*s.next());
    ASSERT_TRUE(version);
    EXPECT_EQ(version->version, 3u);
    EXPECT_TRUE(version->has_extension("limits@openssh.com", "1"));
    EXPECT_FALSE(version->has_extension("fsync@openssh.com", "1"));
}

}  // namespace
}  // namespace morvalen::sftp
