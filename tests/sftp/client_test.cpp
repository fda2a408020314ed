#include "sftp/client_core.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "paste/paste_remote.hpp"
#include "sftp/entry.hpp"
#include "sftp/fake_server.hpp"
#include "sftp/transfer.hpp"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

Bytes status_packet(std::uint32_t id, std::uint32_t code) {
    Writer w(Type::Status);
    w.u32(code).string("m").string("");
    auto p = w.finish();
    set_request_id(p, id);
    return p;
}

TEST(SftpClientCore, AnswersMatchByIdInAnyOrderAndLateOnesTimeOut) {
    ClientCore core(10s);
    const auto t0 = ClientCore::Clock::now();
    std::vector<std::string> got;
    auto record = [&](std::string tag) {
        return [&got, tag](Result<Reply> r) {
            got.push_back(tag + (r ? "=" + std::to_string(std::get<Status>(*r).code) : ":" + r.error().text));
        };
    };
    core.submit(encode_remove("a"), record("a"), t0);
    core.submit(encode_remove("b"), record("b"), t0 + 1s);
    core.submit(encode_remove("c"), record("c"), t0 + 2s);
    // Ids 0, 1, 2 went out in order, one packet each.
    std::vector<std::uint32_t> ids;
    while (core.has_output()) {
        auto out = core.output();
        ids.push_back(Reader(out.subspan(kIdOffset)).u32());
        core.consume(out.size());
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2}));
    auto two = status_packet(2, 0);
    auto zero = status_packet(0, 4);
    // Byte by byte, and the later request answered first.
    for (auto b : two) core.receive(std::span(&b, 1));
    core.receive(zero);
    EXPECT_EQ(got, (std::vector<std::string>{"c=0", "a=4"}));
    EXPECT_EQ(core.next_deadline(), t0 + 11s);
    core.expire(t0 + 10s + 999ms);
    EXPECT_EQ(got.size(), 2u);
    core.expire(t0 + 11s);
    EXPECT_EQ(got.back(), "b:Timeout");
    // An answer after the timeout is dropped.
    core.receive(status_packet(1, 0));
    EXPECT_EQ(got.size(), 3u);
    EXPECT_FALSE(core.next_deadline());
}

TEST(SftpClientCore, ShutFailsOutstandingAndLaterRequests) {
    ClientCore core;
    std::vector<std::string> got;
    auto record = [&](Result<Reply> r) { got.push_back(r ? "ok" : r.error().text); };
    core.start(ClientCore::Clock::now(), [&](Result<Version> v) { got.push_back(v ? "v" : v.error().text); });
    core.submit(encode_remove("a"), record, ClientCore::Clock::now());
    core.shut("sender dropped");
    core.submit(encode_remove("b"), record, ClientCore::Clock::now());
    EXPECT_EQ(got, (std::vector<std::string>{"sender dropped", "sender dropped", "sender dropped"}));
    EXPECT_FALSE(core.has_output());
}

TEST(SftpClientCore, VersionExchangeTimesOut) {
    ClientCore core(10s);
    const auto t0 = ClientCore::Clock::now();
    std::string got;
    core.start(t0, [&](Result<Version> v) { got = v ? "v" : v.error().text; });
    core.expire(t0 + 10s);
    EXPECT_EQ(got, "Timeout");
}

// The whole remote file, as the download's sink gets it.
Result<Bytes> read_all(SftpConnection& c, std::string_view path) {
    Bytes out;
    bool ended = false;
    auto r = read_remote_file(c, path, [&](std::span<const std::uint8_t> piece) -> Result<void> {
        if (ended) return err("bytes after the end");
        if (piece.empty()) ended = true;
        out.insert(out.end(), piece.begin(), piece.end());
        return {};
    });
    if (!r) return r.error();
    if (!ended) return err("no end");
    return out;
}

struct Session {
    FakeServer server;
    std::shared_ptr<SftpConnection> c;
    void open() {
        auto s = SftpConnection::start(std::make_unique<FakeTransport>(server));
        ASSERT_TRUE(s) << s.error().text;
        c = *s;
    }
    std::vector<std::uint32_t> lengths(Type t) const {
        std::vector<std::uint32_t> out;
        for (const auto& s : server.seen)
            if (s.type == t) out.push_back(s.length);
        return out;
    }
    std::vector<Type> types() const {
        std::vector<Type> out;
        for (const auto& s : server.seen) out.push_back(s.type);
        return out;
    }
};

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
    return b;
}

TEST(SftpOps, DownloadKeepsFullReadsInFlightUntilEof) {
    Session s;
    s.open();
    s.server.files["/f"] = pattern(600000);
    auto data = read_all(*s.c, "/f");
    ASSERT_TRUE(data) << data.error().text;
    EXPECT_EQ(*data, s.server.files["/f"]);
    // Eight full READs go out before the first answer is taken; the third comes back
    // short, so only the rest of its range is asked for again, and that ends the file.
    auto reads = s.lengths(Type::Read);
    ASSERT_GE(reads.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(reads[i], 262135u);
    std::vector<std::uint32_t> partial;
    for (auto n : reads)
        if (n != 262135u) partial.push_back(n);
    EXPECT_EQ(partial, (std::vector<std::uint32_t>{3 * 262135u - 600000u}));
    EXPECT_EQ(s.types().back(), Type::Close);  // the handle is closed once
    EXPECT_EQ(read_all(*s.c, "/missing").error().text, "open remote failed: No such file: No such file");
    s.server.files["/empty"] = {};
    EXPECT_EQ(read_all(*s.c, "/empty")->size(), 0u);
}

TEST(SftpOps, DownloadPlacesShortAndOutOfOrderAnswersByOffset) {
    FakeServer server;
    server.short_reads = true;
    server.files["/f"] = pattern(1024 * 1024 + 5);
    auto transport = std::make_unique<ReorderingTransport>(server);
    auto* reordering = transport.get();
    auto c = SftpConnection::start(std::move(transport));
    ASSERT_TRUE(c) << c.error().text;
    auto data = read_all(**c, "/f");
    ASSERT_TRUE(data) << data.error().text;
    EXPECT_TRUE(*data == server.files["/f"]);
    EXPECT_GE(reordering->largest_batch(), 2u);
    c->reset();  // stops the server's thread before its record is read
    std::size_t short_answers = 0;
    for (const auto& seen : server.seen) short_answers += seen.type == Type::Read && seen.length < 262135u;
    EXPECT_GT(short_answers, 10u);
}

TEST(SftpOps, ReadSizeStaysWithinWhatTheDecoderTakes) {
    // A server that allows 64 MiB reads would answer with packets the decoder refuses.
    Session s;
    s.server.extensions = {{"limits@openssh.com", "1"}};
    s.server.limits.max_read = 64u << 20;
    s.server.limits.max_write = 64u << 20;
    s.open();
    s.server.files["/big"] = pattern((20u << 20) + 1);
    auto data = read_all(*s.c, "/big");
    ASSERT_TRUE(data) << data.error().text;
    EXPECT_TRUE(*data == s.server.files["/big"]);
    const auto reads = s.lengths(Type::Read);
    EXPECT_EQ(reads.front(), PacketSplitter::kMaxPacket - 9);
    for (auto n : reads) EXPECT_LE(n, PacketSplitter::kMaxPacket - 9);
    // The session still works, and writes are cut to the same size.
    ASSERT_TRUE(write_remote_file(*s.c, "/up", *data));
    EXPECT_TRUE(s.server.files["/up"] == *data);
    EXPECT_EQ(s.lengths(Type::Write), (std::vector<std::uint32_t>{PacketSplitter::kMaxPacket - 9, 4194314}));
}

TEST(SftpOps, UploadChunksByLimitsAndSyncsOnlyWhatReplacesAFile) {
    Session s;
    s.server.extensions = {{"limits@openssh.com", "1"}, {"fsync@openssh.com", "1"}};
    s.server.limits.max_write = 1000;  // the server's limit wins over the packet budget
    s.open();
    const Bytes content(2500, 3);
    // The requests after the last WRITE, an extension by its name.
    const auto tail = [&s] {
        std::vector<std::string> out;
        std::size_t last = 0;
        for (std::size_t i = 0; i < s.server.seen.size(); ++i)
            if (s.server.seen[i].type == Type::Write) last = i;
        for (std::size_t i = last + 1; i < s.server.seen.size(); ++i) {
            const auto& r = s.server.seen[i];
            out.push_back(r.type == Type::Extended ? r.path
                          : r.type == Type::Close  ? "close"
                          : r.type == Type::Rename ? "rename"
                                                   : "other");
        }
        return out;
    };
    // Over an existing file: on the disk before it takes the old one's place
    // (the plain rename moves the old one aside first).
    s.server.files["/up"] = Bytes{1};
    ASSERT_TRUE(write_remote_file(*s.c, "/up", content));
    EXPECT_EQ(s.server.files["/up"], content);
    EXPECT_EQ(s.lengths(Type::Write), (std::vector<std::uint32_t>{1000, 1000, 500}));
    EXPECT_EQ(tail(), (std::vector<std::string>{"fsync@openssh.com", "close", "rename", "rename", "rename", "other"}));
    // A new name: closed and renamed once written, no wait for the disk.
    ASSERT_TRUE(write_remote_file(*s.c, "/new", content));
    EXPECT_EQ(s.server.files["/new"], content);
    EXPECT_EQ(tail(), (std::vector<std::string>{"close", "rename"}));
}

TEST(SftpOps, UploadReplacesAnExistingFileOnlyOnceTheNewOneIsWhole) {
    const Bytes old{'o', 'l', 'd'};
    const Bytes content = pattern(600000);
    const std::map<std::string, Bytes> as_it_was{{"/d/f", old}};
    using T = Type;
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> extensions;
        int fail_write = -1, fail_rename = -1;
        std::string want_error;       // empty: success
        std::vector<Type> want_tail;  // the requests after the last WRITE
    };
    const Case cases[] = {
        {"a refused write", {}, 1, -1, "flush failed: Failure: disk full", {T::Close, T::Remove}},
        // Version 3 RENAME refuses an existing target: it is moved aside first.
        {"plain rename", {}, -1, -1, "", {T::Close, T::Rename, T::Rename, T::Rename, T::Remove}},
        {"plain rename refused after the move aside",
         {},
         -1,
         2,
         "close remote failed: Failure: exists",
         {T::Close, T::Rename, T::Rename, T::Rename, T::Rename, T::Remove}},
        {"OpenSSH's rename", {{"posix-rename@openssh.com", "1"}}, -1, -1, "", {T::Close, T::Extended}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.server.extensions = c.extensions;
        s.server.fail_write = c.fail_write;
        s.server.fail_rename = c.fail_rename;
        s.open();
        s.server.files = as_it_was;
        auto r = write_remote_file(*s.c, "/d/f", content);
        if (c.want_error.empty()) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(s.server.files, (std::map<std::string, Bytes>{{"/d/f", content}}));
        } else {
            EXPECT_EQ(r.error().text, c.want_error);
            EXPECT_EQ(s.server.files, as_it_was);  // nothing left beside it
        }
        auto t = s.types();
        // Probe and LSTAT of the target, the new file beside it, its mode carried over.
        ASSERT_GE(t.size(), 5u);
        EXPECT_EQ(std::vector<Type>(t.begin(), t.begin() + 5),
                  (std::vector<Type>{T::Open, T::Lstat, T::Close, T::Open, T::Fsetstat}));
        EXPECT_TRUE(std::regex_match(s.server.seen[3].path, std::regex("/d/\\.f\\.tmp-[a-z0-9]{8}")))
            << s.server.seen[3].path;
        const auto last_write = std::find(t.rbegin(), t.rend(), T::Write).base();
        EXPECT_EQ(std::vector<Type>(last_write, t.end()), c.want_tail);
    }
}

TEST(SftpOps, UploadFailuresNameTheirStep) {
    Session s;
    s.open();  // no extensions: default chunk limit, no fsync
    // A refused write among few chunks surfaces at the flush.
    s.server.fail_write = 1;
    EXPECT_EQ(write_remote_file(*s.c, "/a", Bytes(600000, 1)).error().text, "flush failed: Failure: disk full");
    // Among more than eight chunks behind it, while writing.
    Session many;
    many.server.fail_write = 0;
    many.open();
    EXPECT_EQ(write_remote_file(*many.c, "/b", Bytes(262123 * 10, 1)).error().text,
              "write remote failed: Failure: disk full");
    // Empty content: no WRITE; a new file is made beside the target and renamed.
    Session empty;
    empty.open();
    ASSERT_TRUE(write_remote_file(*empty.c, "/e", Bytes{}));
    EXPECT_EQ(empty.types(), (std::vector<Type>{Type::Open, Type::Lstat, Type::Open, Type::Close, Type::Rename}));
    EXPECT_EQ(s.lengths(Type::Write).front(), 262123u - 2u);  // budget less 21 and the handle "h0"
    // A chunk limit that works out to 0 takes no bytes; with nothing to write it never matters.
    Session tiny;
    tiny.server.extensions = {{"limits@openssh.com", "1"}};
    tiny.server.limits.max_packet = 23;  // 23 - 21 - len("h0") = 0
    tiny.open();
    EXPECT_EQ(write_remote_file(*tiny.c, "/t", Bytes(5, 1)).error().text, "write remote failed: write zero");
    EXPECT_TRUE(write_remote_file(*tiny.c, "/t", Bytes{}));
    // A content source's failure is the reply as it is.
    Session src;
    src.open();
    auto failing = [n = 0](std::span<std::uint8_t> into) mutable -> Result<std::size_t> {
        if (n++ == 2) return err("read local failed: Input/output error");
        return into.size();
    };
    EXPECT_EQ(write_remote_file(*src.c, "/s", failing).error().text, "read local failed: Input/output error");
}

TEST(SftpOps, ListingCollectsBatchesNewestFirstThenSortsStably) {
    Session s;
    s.open();
    s.server.dirs.insert("/d");
    auto file = [](std::string n) { return NameEntry{std::move(n), Attrs{10, 0100644, 5}}; };
    auto dir = [](std::string n) { return NameEntry{std::move(n), Attrs{4096, 040755, 5}}; };
    s.server.batches = {
        {file("b"), file("File"), dir("."), dir("..")},
        {file("A"), dir("Docs"), file("file")},
        {dir("a"), file("_x"), file("C"), NameEntry{"link", Attrs{1, 0120777, 0}}, NameEntry{"bare", {}}}};
    auto collected = read_dir(*s.c, "/d");
    ASSERT_TRUE(collected);
    auto list = build_listing("/d/", *collected);
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    // Last batch first: "file" (batch 2) stays ahead of "File" (batch 1).
    EXPECT_EQ(names, (std::vector<std::string>{"a", "Docs", "_x", "A", "b", "bare", "C", "file", "File", "link"}));
    EXPECT_EQ(list[0].path, "/d/a");
    const auto j = entries_json(list).dump();
    EXPECT_NE(j.find(R"({"name":"bare","path":"/d/bare","isDir":false,"size":0,"mtime":0})"), std::string::npos);
    EXPECT_EQ(s.types().back(), Type::Close);
    EXPECT_EQ(read_dir(*s.c, "/nope").error().text, "No such file: No such file");
}

TEST(SftpOps, EntryJoinAndUnicodeOrder) {
    EXPECT_EQ(join_remote("/home/u", "a.txt"), "/home/u/a.txt");
    EXPECT_EQ(join_remote("/home/u/", "a.txt"), "/home/u/a.txt");
    EXPECT_EQ(join_remote("/", "a.txt"), "/a.txt");
    EXPECT_EQ(join_remote("", "a.txt"), "/a.txt");
    EXPECT_EQ(join_remote(".", "a.txt"), "./a.txt");
    auto e = [](std::string n) { return SftpEntry{std::move(n)}; };
    EXPECT_TRUE(sftp_entry_less(e("10"), e("9")));
    EXPECT_TRUE(sftp_entry_less(e("zz"), e("\xC3\xA9")));  // é after ASCII
    // İ lower-cases to "i" + U+0307, so it sorts after "i" alone and before "j".
    EXPECT_TRUE(sftp_entry_less(e("i"), e("\xC4\xB0")));
    EXPECT_TRUE(sftp_entry_less(e("\xC4\xB0"), e("j")));
    EXPECT_FALSE(sftp_entry_less(e("README"), e("readme")));
    EXPECT_FALSE(sftp_entry_less(e("readme"), e("README")));
    // Final sigma: ΑΣ lowers to ας, whose last letter (U+03C2) sorts before σ (U+03C3).
    EXPECT_TRUE(sftp_entry_less(e("\xCE\x91\xCE\xA3"), e("\xCE\xB1\xCF\x83")));
}

TEST(SftpOps, PasteUploadMakesEachFolderAndIgnoresTheirFailures) {
    struct Case {
        std::string home, want_first_dir, want_path;
    };
    for (const Case& c : {Case{"/", "/.morvalen", "/.morvalen/pastes/p.png"},
                          Case{"/home/u/", "/home/u/.morvalen", "/home/u/.morvalen/pastes/p.png"}}) {
        SCOPED_TRACE(c.home);
        Session s;
        s.open();
        s.server.dirs.insert(c.want_first_dir);  // exists already: its MKDIR fails, ignored
        auto path = upload_paste(*s.c, c.home, Bytes{1, 2}, ".morvalen/pastes", "p.png");
        ASSERT_TRUE(path) << path.error().text;
        EXPECT_EQ(*path, c.want_path);
        EXPECT_EQ(s.server.seen[0].path, c.want_first_dir);
        EXPECT_EQ(s.server.seen[1].path, c.want_first_dir + "/pastes");
        EXPECT_EQ(s.server.files[c.want_path], (Bytes{1, 2}));
    }
}

TEST(SftpOps, ClearPastesRemovesNonFoldersAndCountsSuccesses) {
    Session s;
    s.open();
    s.server.dirs.insert("/.morvalen/pastes");
    for (auto n : {"/.morvalen/pastes/a", "/.morvalen/pastes/b", "/.morvalen/pastes/c"}) s.server.files[n] = {};
    s.server.batches = {{NameEntry{".", Attrs{0, 040755, 0}}, NameEntry{"a", Attrs{0, 0100644, 0}},
                         NameEntry{"b", Attrs{0, 0100644, 0}}, NameEntry{"sub", Attrs{0, 040755, 0}},
                         NameEntry{"c", {}}, NameEntry{"gone", Attrs{0, 0100644, 0}}}};
    // "gone" is refused by the server: four removes, three counted.
    EXPECT_EQ(clear_pastes(*s.c, "/"), 3u);
    EXPECT_EQ(s.lengths(Type::Remove).size(), 4u);
    Session missing;
    missing.open();
    EXPECT_EQ(clear_pastes(*missing.c, "/home/u"), 0u);
}

}  // namespace
}  // namespace morvalen::testing
