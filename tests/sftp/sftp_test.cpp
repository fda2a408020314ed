// SFTP commands against a real sshd on 127.0.0.1, whose SFTP server starts in a
// temporary folder that stands for the remote home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <regex>

#include "base/base64.hpp"
#include "ssh/ssh_fixture.hpp"

namespace morvalen::testing {
namespace {

// Byte-for-byte comparison of two files of any size, read in pieces.
::testing::AssertionResult same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return ::testing::AssertionFailure() << "cannot open " << a << " or " << b;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    // `at` is the offset of the current 1 MiB block, so a mismatch is reported at its place in the
    // whole file.
    for (std::uint64_t at = 0;; at += ba.size()) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return ::testing::AssertionFailure() << "lengths differ near " << at;
        const auto n = static_cast<std::size_t>(fa.gcount());
        const auto m = std::mismatch(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(n), bb.begin());
        if (m.first != ba.begin() + static_cast<std::ptrdiff_t>(n))
            return ::testing::AssertionFailure()
                   << "differ at " << at + static_cast<std::uint64_t>(m.first - ba.begin());
        // A short block, equal on both sides, is the end. A file of exactly 1 GiB gives 1024 full
        // blocks and then one of 0 bytes, which ends the loop here.
        if (n < ba.size()) return ::testing::AssertionSuccess();
    }
}

// A sparse file of `size` bytes whose every 64 KiB holds its own offset and a
// marker: quick to make, and any misplaced piece shows.
void make_stamped(const fs::path& p, std::uint64_t size) {
    // The ASSERT macros return from the function they stand in, which must therefore be void. A
    // failure here ends only this helper; the calling test goes on.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    // The bound keeps the last stamp inside the file, so stamping never makes it longer than
    // `size`. Files under 16 bytes get no stamp.
    for (std::uint64_t at = 0; at + 16 <= size; at += 64 * 1024) {
        char stamp[16];
        // Fifteen hex digits and the closing zero fill the 16 bytes exactly. Offset 65536 gives
        // "000000000010000", of which the 15 digits are written without the zero.
        std::snprintf(stamp, sizeof stamp, "%015llx", static_cast<unsigned long long>(at));
        ASSERT_EQ(::pwrite(fd, stamp, 15, static_cast<off_t>(at)), 15);
    }
    ::close(fd);
}

// Files a download left beside its target besides the target itself.
std::vector<std::string> others_beside(const fs::path& target) {
    std::vector<std::string> out;
    // Whatever else lies in the folder is listed too, so a target needs a folder whose other
    // contents the test knows. The order of the names is not fixed.
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (e.path().filename() != target.filename()) out.push_back(e.path().filename().string());
    return out;
}

std::string pattern_text(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // i * 31 alone repeats every 256 bytes, and a piece moved by a multiple of that would go
    // unseen. The i >> 12 term changes the pattern every 4 KiB, so neighbouring transfer pieces
    // differ. Another seed shifts the bytes, so content left from an earlier round shows as well.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + (i >> 12) + seed);
    return s;
}

// Runs one sshd and one configured server, "srv", for each test. Commands go through the app's
// dispatcher as a client would send them, while the test looks at the server's files directly on
// the local disk under remote_home(). That works because both ends share one machine.
class SftpTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // The SFTP server starts in a folder of the login user's, standing for the home.
        fs::permissions(remote_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(remote_home());
        // The folder must exist and belong to the login user before the first session, since the
        // server starts in it and writes there.
        own();
        // The key comes before start_sshd, which authorizes its public half and writes its path
        // into the server entry.
        key_ = key("id", "ed25519");
        start_sshd("ForceCommand internal-sftp -d " + remote_home().string());
    }

    // Hands what the test made in the remote folder to the login user.
    void own() const {
        // Files the test makes belong to the user running it. When sshd logs in as someone else,
        // they must change hands before a command touches them, so call this again after each
        // batch of new remote files.
        if (login_user() != current_user()) {
            ASSERT_EQ(run_command("chown -R " + login_user() + " '" + remote_home().string() + "'"), 0);
        }
    }

    // Can be called again within a test to change how the server behaves: reset sshd_ first, then
    // pass another ForceCommand. The "srv" entry is written anew each time because the port
    // belongs to the new sshd. Sessions opened earlier still belong to the old one.
    void start_sshd(const std::string& extra) {
        SshdOptions o;
        o.extra_config = extra;
        sshd_ = Sshd::start(o);
        ASSERT_TRUE(sshd_);
        sshd_->authorize(key_.string() + ".pub");
        write_servers(
            "[[servers]]\nid = \"srv\"\nname = \"srv\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(sshd_->port()) +
            "\nuser = \"" + login_user() + "\"\nauth = \"key\"\nkeyRef = \"" + key_.string() + "\"\n");
    }

    fs::path remote_home() const { return remote_.path() / "home"; }

    // A new session; its id and home.
    std::pair<std::string, std::string> connect() {
        auto r = test_app_.call("sftp_connect", {{"serverId", "srv"}});
        EXPECT_TRUE(r.ok) << r.text;
        // A failed connect gives two empty strings, since a function that returns a value cannot
        // use ASSERT. Callers check id.empty() to stop there.
        if (!r.ok) return {};
        auto j = json::parse(r.text);
        return {j["id"], j["home"]};
    }

    CallResult call(std::string_view name, json args) { return test_app_.call(name, std::move(args)); }
    // The answer of a call that runs on while the test goes on.
    std::future<CallResult> call_later(std::string_view name, json args) {
        // The callback shares ownership of the promise, so it lives until the answer arrives, even
        // after call_later has returned. A promise cannot be copied; the shared pointer lets the
        // callback be.
        auto done = std::make_shared<std::promise<CallResult>>();
        auto fut = done->get_future();
        test_app_.dispatcher.call(name, std::move(args), [done](Result<json> r) {
            // Success carries the JSON text and failure the error text, in the same field. A
            // command without a result thus answers "null", which the tests compare with.
            done->set_value({r.ok(), r ? r->dump() : r.error().text});
        });
        return fut;
    }

    // Members are destroyed in reverse order, so sshd_ goes before the folder its server works in.
    TempDir remote_;
    std::unique_ptr<Sshd> sshd_;
    fs::path key_;
};

TEST_F(SftpTest, SessionRunsEveryFileCommandWithItsTexts) {
    auto [id, home] = connect();
    ASSERT_FALSE(id.empty());
    // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9,
    // a or b.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The home is reported with links resolved, so the expected path has to be resolved too in
    // case the temporary folder lies behind one.
    EXPECT_EQ(home, fs::canonical(remote_home()).string());
    const std::string dir = home + "/d";

    EXPECT_EQ(call("sftp_mkdir", {{"id", id}, {"path", dir}}).text, "null");
    // SFTP version 3 has no status for a name that already exists, so the server can only say
    // Failure. The text is built from the step that failed, the status name and the server's own
    // message, which here happens to be the same word.
    auto again = call("sftp_mkdir", {{"id", id}, {"path", dir}});
    EXPECT_EQ(again.text, "mkdir failed: Failure: Failure");
    EXPECT_EQ(call("sftp_mkdir", {{"id", id}, {"path", home + "/x/y"}}).text,
              "mkdir failed: No such file: No such file");

    // Upload of a file of several chunks, then a listing and a download of it.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The size of 3 MiB + 17 is no multiple of the server's request size: at 261120 bytes a piece
    // it makes twelve full ones and a last one of 12305.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 12));
    const fs::path local = home_.path() / "up.bin";
    std::ofstream(local, std::ios::binary) << content;
    EXPECT_EQ(call("sftp_upload", {{"id", id}, {"local", local.string()}, {"remote", dir + "/Up.bin"}}).text, "null");
    EXPECT_TRUE(read_file(remote_home() / "d" / "Up.bin") == content);
    std::ofstream(remote_home() / "d" / "a.txt") << "a";
    fs::create_directory(remote_home() / "d" / "Sub");
    fs::create_symlink(remote_home() / "d" / "Sub", remote_home() / "d" / "link");
    own();

    // The slash at the end of the path must not be doubled in the entries: their paths are checked
    // against dir + "/Up.bin".
    auto list = call("sftp_list", {{"id", id}, {"path", dir + "/"}});
    ASSERT_TRUE(list.ok) << list.text;
    auto entries = json::parse(list.text);
    ASSERT_EQ(entries.size(), 4u);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e["name"]);
    // Folders come first, then the other names without regard to case. In plain byte order
    // "Up.bin" would stand before "a.txt".
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt", "link", "Up.bin"}));
    EXPECT_EQ(entries[3]["path"], dir + "/Up.bin");
    EXPECT_EQ(entries[3]["size"], content.size());
    EXPECT_EQ(entries[0]["isDir"], true);
    EXPECT_EQ(entries[2]["isDir"], false);  // a link to a folder is offered as a file
    EXPECT_GT(entries[3]["mtime"].get<std::uint64_t>(), 1'600'000'000u);
    // Position 1 is just after the opening bracket. The raw text is searched because the order of
    // the keys is part of the check.
    EXPECT_EQ(list.text.find(R"({"name":"Sub","path":")"), 1u);

    const fs::path down = home_.path() / "down.bin";
    std::ofstream(down) << "old";
    EXPECT_EQ(call("sftp_download", {{"id", id}, {"remote", dir + "/Up.bin"}, {"local", down.string()}}).text, "null");
    EXPECT_TRUE(read_file(down) == content);

    struct Case {
        std::string name;
        std::string command;
        json args;
        std::string want;
    };
    const std::string missing_local = (home_.path() / "none" / "x").string();
    const fs::path fifo = home_.path() / "fifo";
    // No one opens the other end of this FIFO, so an ordinary blocking open for reading would wait
    // for a writer and the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The texts after the colon are the server's. OpenSSH answers "No such file" also when a path
    // is not a folder, which is why listing a file and rmdir of a file give that status. Removing
    // a folder as a file, or a folder that still has entries, has no status of its own and becomes
    // Failure.
    const Case cases[] = {
        {"download of a missing file",
         "sftp_download",
         {{"id", id}, {"remote", dir + "/none"}, {"local", down.string()}},
         "open remote failed: No such file: No such file"},
        {"download into a missing folder",
         "sftp_download",
         {{"id", id}, {"remote", dir + "/a.txt"}, {"local", missing_local}},
         "write local failed: No such file or directory"},
        {"upload of a missing file",
         "sftp_upload",
         {{"id", id}, {"local", missing_local}, {"remote", dir + "/n"}},
         "read local failed: No such file or directory"},
        {"upload into a missing folder",
         "sftp_upload",
         {{"id", id}, {"local", local.string()}, {"remote", home + "/none/n"}},
         "create remote failed: No such file: No such file"},
        {"listing of a file",
         "sftp_list",
         {{"id", id}, {"path", dir + "/a.txt"}},
         "read_dir failed: No such file: No such file"},
        {"rmdir of a folder with entries",
         "sftp_remove",
         {{"id", id}, {"path", dir}, {"isDir", true}},
         "rmdir failed: Failure: Failure"},
        {"remove of a folder",
         "sftp_remove",
         {{"id", id}, {"path", dir + "/Sub"}, {"isDir", false}},
         "remove failed: Failure: Failure"},
        {"rmdir of a file",
         "sftp_remove",
         {{"id", id}, {"path", dir + "/a.txt"}, {"isDir", true}},
         "rmdir failed: No such file: No such file"},
        {"isDir as text",
         "sftp_remove",
         {{"id", id}, {"path", dir}, {"isDir", "true"}},
         "invalid args `isDir` for command `sftp_remove`: invalid type: string \"true\", expected a boolean"},
        {"path named first", "sftp_remove", {{"id", id}}, "command sftp_remove missing required key path"},
        {"upper-case id",
         "sftp_list",
         {{"id",
           [u = id]() mutable {
               // Hex letters in the id are lower case, as matched above, so this copy differs from
               // it in them. Session ids are compared exactly.
               for (auto& c : u) c = static_cast<char>(std::toupper(c));
               return u;
           }()},
          {"path", "/"}},
         "no such sftp session"},
        {"unknown id before the local file",
         "sftp_upload",
         {{"id", "x"}, {"local", missing_local}, {"remote", "/r"}},
         "no such sftp session"},
        // Only regular files are read or replaced; a device or FIFO never stalls the call.
        {"upload of a device",
         "sftp_upload",
         {{"id", id}, {"local", "/dev/zero"}, {"remote", dir + "/n"}},
         "read local failed: not a regular file"},
        {"upload of a FIFO",
         "sftp_upload",
         {{"id", id}, {"local", fifo.string()}, {"remote", dir + "/n"}},
         "read local failed: not a regular file"},
        {"upload of a folder",
         "sftp_upload",
         {{"id", id}, {"local", home_.path().string()}, {"remote", dir + "/n"}},
         "read local failed: Is a directory"},
        {"download over a device",
         "sftp_download",
         {{"id", id}, {"remote", dir + "/a.txt"}, {"local", "/dev/null"}},
         "write local failed: not a regular file"},
        {"download over a folder",
         "sftp_download",
         {{"id", id}, {"remote", dir + "/a.txt"}, {"local", home_.path().string()}},
         "write local failed: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(c.command, c.args);
        // All cases share one session, and the commands after the loop use it again, so a refused
        // command must not end it.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
    }
    EXPECT_TRUE(read_file(down) == content);  // a failed download left the local file as it was
    // Uploads refused because of their local file leave no d/n on the server, not even an empty
    // one.
    EXPECT_FALSE(fs::exists(remote_home() / "d" / "n"));
    fs::remove(fifo);

    // The isDir flag of the caller picks the request: false sends a file removal, true an rmdir.
    // The cases above show that a wrong flag fails and does not fall back to the other request.
    EXPECT_EQ(call("sftp_remove", {{"id", id}, {"path", dir + "/a.txt"}, {"isDir", false}}).text, "null");
    // "link" still points to Sub, which does not keep Sub from being removed.
    EXPECT_EQ(call("sftp_remove", {{"id", id}, {"path", dir + "/Sub"}, {"isDir", true}}).text, "null");
    EXPECT_FALSE(fs::exists(remote_home() / "d" / "a.txt"));
    EXPECT_FALSE(fs::exists(remote_home() / "d" / "Sub"));

    // An empty upload makes an empty file; an empty download an empty local file.
    const fs::path empty = home_.path() / "empty";
    std::ofstream(empty).flush();
    // Up.bin still holds the 3 MiB from before, so size 0 proves that the old content is gone and
    // not merely left unwritten.
    EXPECT_EQ(call("sftp_upload", {{"id", id}, {"local", empty.string()}, {"remote", dir + "/Up.bin"}}).text, "null");
    EXPECT_EQ(fs::file_size(remote_home() / "d" / "Up.bin"), 0u);
    EXPECT_EQ(call("sftp_download", {{"id", id}, {"remote", dir + "/Up.bin"}, {"local", down.string()}}).text, "null");
    EXPECT_EQ(fs::file_size(down), 0u);
}

// OpenSSH's server reads and writes at most 261120 bytes a request; downloads start
// with 8 reads in flight and keep at most 64, uploads at most 32 writes.
TEST_F(SftpTest, TransfersAroundEveryPieceAndWindowBoundaryArriveWhole) {
    auto [id, home] = connect();
    ASSERT_FALSE(id.empty());
    constexpr std::size_t piece = 261120;
    fs::create_directories(home_.path() / "t");
    const fs::path local = home_.path() / "t" / "up.bin";
    const fs::path down = home_.path() / "t" / "down.bin";
    unsigned seed = 0;
    // Each limit is tried from both sides where it matters: one piece, the 8 reads a download
    // starts with, and the 64 it may reach. 32 * piece + 1 makes an upload of 33 pieces, one more
    // than may be in flight, the last a single byte. Size 0 has no data to send at all.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1, 8 * piece - 1, 8 * piece,
                             8 * piece + 1, 32 * piece + 1, 64 * piece - 1, 64 * piece + 1}) {
        SCOPED_TRACE(size);
        // A new seed each round makes the content differ from the one before, so a remote file
        // left over from the last round cannot pass.
        const std::string content = pattern_text(size, ++seed);
        std::ofstream(local, std::ios::binary) << content;
        ASSERT_EQ(call("sftp_upload", {{"id", id}, {"local", local.string()}, {"remote", home + "/r.bin"}}).text,
                  "null");
        EXPECT_TRUE(same_bytes(local, remote_home() / "r.bin"));
        // About 50 bytes, longer than the rounds of 0 and 1 byte, where an old tail would remain
        // if the file were only overwritten from the start.
        std::ofstream(down) << "an older and longer file that is replaced whole, " << seed;
        ASSERT_EQ(call("sftp_download", {{"id", id}, {"remote", home + "/r.bin"}, {"local", down.string()}}).text,
                  "null");
        EXPECT_TRUE(same_bytes(local, down));
    }
    // The folder holds only the two files of this test, so any temporary file left by one of the
    // eleven downloads would appear here.
    EXPECT_EQ(others_beside(down), std::vector<std::string>{"up.bin"});
}

TEST_F(SftpTest, OneGibibyteBothWays) {
    auto [id, home] = connect();
    ASSERT_FALSE(id.empty());
    // At 261120 bytes a piece this is 4112 full pieces and one of 16384 bytes, so the window has
    // to refill many times over.
    constexpr std::uint64_t size = 1ull << 30;
    // Made beside the server's files: the download reads it from there, the upload here.
    const fs::path source = remote_home() / "giga.bin";
    make_stamped(source, size);
    own();
    const fs::path down = home_.path() / "giga.down";
    ASSERT_EQ(call("sftp_download", {{"id", id}, {"remote", home + "/giga.bin"}, {"local", down.string()}}).text,
              "null");
    EXPECT_EQ(fs::file_size(down), size);
    EXPECT_TRUE(same_bytes(source, down));
    // Gives back the disk space of the first copy before the upload writes another gigabyte.
    fs::remove(down);
    ASSERT_EQ(call("sftp_upload", {{"id", id}, {"local", source.string()}, {"remote", home + "/giga.up"}}).text,
              "null");
    EXPECT_EQ(fs::file_size(remote_home() / "giga.up"), size);
    EXPECT_TRUE(same_bytes(source, remote_home() / "giga.up"));
}

TEST_F(SftpTest, ConnectionKilledMidDownloadLeavesTheTargetAsItWas) {
    auto [id, home] = connect();
    ASSERT_FALSE(id.empty());
    // Large enough that the transfer is still running when the loop below sees its first bytes.
    make_stamped(remote_home() / "big.bin", 1ull << 30);
    own();
    // A folder of its own, so that whatever appears beside the target can only come from the
    // download.
    fs::create_directories(home_.path() / "dl");
    const fs::path target = home_.path() / "dl" / "keep.txt";
    std::ofstream(target) << "the file as it was";
    auto fut = call_later("sftp_download", {{"id", id}, {"remote", home + "/big.bin"}, {"local", target.string()}});
    // Once bytes are arriving beside the target, the server stops and its connection dies.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    for (;;) {
        // The 1 ms wait is also the pause between polls. An answer at this point means the
        // download ended before the connection was cut, and the test would prove nothing; its text
        // is printed to tell why.
        ASSERT_NE(fut.wait_for(std::chrono::milliseconds(1)), std::future_status::ready) << fut.get().text;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        const auto others = others_beside(target);
        // Waits for a size above 0, not just for the file to appear, so that data has really been
        // written. The error_code form does not throw if the file vanishes between listing and
        // asking.
        if (!others.empty() && fs::file_size(target.parent_path() / others.front(), ec) > 0) break;
    }
    sshd_->freeze_connections(true);
    sshd_->kill_connections();
    const auto r = fut.get();
    EXPECT_EQ(r.text, "read remote failed: sender dropped");
    EXPECT_EQ(read_file(target), "the file as it was");
    // The partial file is local, so the client can remove it without the server.
    EXPECT_TRUE(others_beside(target).empty());
}

// Against OpenSSH's rename that replaces, and against the version 3 rename alone.
TEST_F(SftpTest, UploadOverAnExistingFileReplacesItWholeAndKeepsWhatItIs) {
    const std::string content = pattern_text(3 * 1024 * 1024 + 5, 7);
    const fs::path local = home_.path() / "up.bin";
    std::ofstream(local, std::ios::binary) << content;
    const fs::path dir = remote_home() / "u";
    // With -P posix-rename the server refuses that extension. The plain version 3 rename does not
    // replace an existing file, so the upload has to reach the same result another way.
    for (const std::string server : {"internal-sftp", "internal-sftp -P posix-rename"}) {
        SCOPED_TRACE(server);
        sshd_.reset();
        start_sshd("ForceCommand " + server + " -d " + remote_home().string());
        // Starts each round from the same files. This only works for an ordinary user because the
        // round before made "locked" writable again at its end.
        fs::remove_all(dir);
        fs::create_directories(dir / "locked");
        std::ofstream(dir / "plain") << "old";
        std::ofstream(dir / "real") << "old";
        // The link target is relative and resolves beside the link, in the same folder.
        fs::create_symlink("real", dir / "link");
        std::ofstream(dir / "readonly") << "old";
        std::ofstream(dir / "locked" / "open") << "old";
        own();
        fs::permissions(dir / "plain", fs::perms(0640));
        fs::permissions(dir / "readonly", fs::perms(0444));
        fs::permissions(dir / "locked" / "open", fs::perms(0666));
        // Closed last, after "open" is in it. Mode 0555 forbids adding or renaming entries in the
        // folder, while "open" with 0666 can still be written, so only writing in place remains.
        fs::permissions(dir / "locked", fs::perms(0555));
        // Named, not bound: a lambda below takes them.
        const auto session = connect();
        const std::string& id = session.first;
        const std::string& home = session.second;
        ASSERT_FALSE(id.empty());
        auto upload = [&](const std::string& remote) {
            return call("sftp_upload", {{"id", id}, {"local", local.string()}, {"remote", home + "/u/" + remote}}).text;
        };
        EXPECT_EQ(upload("plain"), "null");
        EXPECT_TRUE(read_file(dir / "plain") == content);
        // Content that arrives by way of a new file would have that file's default mode; 0640
        // shows that the old mode was carried over.
        EXPECT_EQ(fs::status(dir / "plain").permissions(), fs::perms(0640));
        // Through a link: the file it names is replaced, the link stays.
        EXPECT_EQ(upload("link"), "null");
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
        EXPECT_TRUE(read_file(dir / "real") == content);
        // Permission bits do not hold root back, so these two refusals and detours cannot be
        // observed when logging in as root.
        if (login_user() != "root") {
            // The folder would allow the file to be swapped by a rename, since that needs no write
            // permission on the file itself. The upload must still respect the file's own mode and
            // refuse.
            EXPECT_EQ(upload("readonly"), "create remote failed: Permission denied: Permission denied");
            EXPECT_EQ(read_file(dir / "readonly"), "old");
            // A folder that takes no new file: written in place, as the server allows.
            EXPECT_EQ(upload("locked/open"), "null");
            EXPECT_TRUE(read_file(dir / "locked" / "open") == content);
        }
        EXPECT_EQ(upload("new"), "null");
        EXPECT_TRUE(read_file(dir / "new") == content);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        // The exact list also shows that no temporary file was left in the folder. It is sorted
        // first, as a directory is read in no fixed order.
        EXPECT_EQ(names, (std::vector<std::string>{"link", "locked", "new", "plain", "readonly", "real"}));
        // An ordinary user could not delete "open" from a folder with mode 0555, neither in the
        // next round nor when the temporary folder is cleared.
        fs::permissions(dir / "locked", fs::perms(0755));
        EXPECT_EQ(call("sftp_disconnect", {{"id", id}}).text, "null");
    }
}

TEST_F(SftpTest, UploadThatFailsMidwayLeavesTheFileItWouldReplace) {
    const fs::path local = home_.path() / "big.bin";
    const fs::path target = remote_home() / "keep.txt";
    // A server whose files may grow to 1 MiB at most, as on a full disk: the
    // write that passes it fails, and the connection stays.
    const fs::path full = remote_.path() / "sftp-full";
    // The shell counts 512-byte blocks, so 2048 of them are 1 MiB. Passing the limit would
    // normally kill the process with SIGXFSZ; the ignored signal stays ignored across exec, so the
    // server's write fails with an error that it reports over the living connection.
    std::ofstream(full) << "#!/bin/sh\nulimit -f 2048\ntrap '' XFSZ\nexec /usr/lib/openssh/sftp-server -d '"
                        << remote_home().string() << "'\n";
    fs::permissions(full, fs::perms(0755));
    sshd_.reset();
    start_sshd("ForceCommand " + full.string());
    std::ofstream(local, std::ios::binary) << pattern_text(8 * 1024 * 1024, 3);
    std::ofstream(target) << "the file as it was";
    own();
    auto [id, home] = connect();
    ASSERT_FALSE(id.empty());
    auto r = call("sftp_upload", {{"id", id}, {"local", local.string()}, {"remote", home + "/keep.txt"}});
    // Several writes are in flight at once, so the refusal may surface while data is still being
    // sent or only when the last answers are collected. Both stages are accepted.
    EXPECT_TRUE(std::regex_match(r.text, std::regex("(write remote|flush) failed: Failure: .*"))) << r.text;
    EXPECT_EQ(read_file(target), "the file as it was");
    // The connection still works here, so the partial remote file can be removed. After the kill
    // below this is not checked, because no request can reach the server any more.
    EXPECT_TRUE(others_beside(target).empty());

    // A server killed midway: what it wrote stays beside the target, which it never touched.
    sshd_.reset();
    start_sshd("ForceCommand internal-sftp -d " + remote_home().string());
    // Replaces the 8 MiB file with 1 GiB, so that the upload is still under way when the
    // connection is cut.
    make_stamped(local, 1ull << 30);
    std::tie(id, home) = connect();
    ASSERT_FALSE(id.empty());
    auto fut = call_later("sftp_upload", {{"id", id}, {"local", local.string()}, {"remote", home + "/keep.txt"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    for (;;) {
        ASSERT_NE(fut.wait_for(std::chrono::milliseconds(1)), std::future_status::ready) << fut.get().text;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        const auto others = others_beside(target);
        if (!others.empty() && fs::file_size(remote_home() / others.front(), ec) > 0) break;
        // The original text is 18 bytes long. A target of another size means the upload writes
        // straight into it; leaving the loop lets the last check fail at once, where waiting would
        // run into the deadline.
        if (fs::file_size(target, ec) != 18) break;  // written in place
    }
    sshd_->freeze_connections(true);
    sshd_->kill_connections();
    r = fut.get();
    EXPECT_TRUE(std::regex_match(r.text, std::regex("(write remote|flush) failed: sender dropped"))) << r.text;
    EXPECT_EQ(read_file(target), "the file as it was");
}

TEST_F(SftpTest, SessionsAreIndependentAndDisconnectLetsRunningCommandsFinish) {
    auto [a, home] = connect();
    auto [b, home_b] = connect();
    ASSERT_NE(a, b);
    // 16 MiB is 64 pieces of 261120 bytes and 65536 more, so the download goes beyond one full
    // window.
    const std::string big(16 * 1024 * 1024, 'z');
    std::ofstream(remote_home() / "big") << big;
    own();
    fs::create_directories(home_.path() / "dl");
    const fs::path down = home_.path() / "dl" / "big";
    // The download holds its own reference: it completes after the session is removed.
    auto fut = call_later("sftp_download", {{"id", a}, {"remote", home + "/big"}, {"local", down.string()}});
    // Once the transfer is under way (its file has appeared beside the target, or it
    // is even done), drop the session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends on the first of three events: the answer is there, a file has appeared beside the
    // target, or 30 seconds have passed. None of them fails the test here; the checks below
    // decide.
    while (fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && others_beside(down).empty() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(call("sftp_disconnect", {{"id", a}}).text, "null");
    // The id is gone for new commands at once, even while the download started under it may still
    // be running.
    EXPECT_EQ(call("sftp_list", {{"id", a}, {"path", home}}).text, "no such sftp session");
    EXPECT_EQ(fut.get().text, "null");
    EXPECT_EQ(fs::file_size(down), big.size());
    EXPECT_TRUE(others_beside(down).empty());
    // Disconnecting is not an error for an id already removed, nor for one that never existed, so
    // a caller may repeat it.
    EXPECT_EQ(call("sftp_disconnect", {{"id", a}}).text, "null");
    EXPECT_EQ(call("sftp_disconnect", {{"id", "never"}}).text, "null");
    // The second session to the same server is untouched by the end of the first.
    EXPECT_TRUE(call("sftp_list", {{"id", b}, {"path", home}}).ok);
}

TEST_F(SftpTest, LostConnectionFailsCommandsButKeepsTheSession) {
    auto [id, home] = connect();
    sshd_->kill_connections();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    CallResult r;
    // The client may take a moment to notice the loss, so a listing is repeated until one fails.
    do r = call("sftp_list", {{"id", id}, {"path", home}});
    while (r.ok && std::chrono::steady_clock::now() < deadline);
    // The text is that of a lost connection and not "no such sftp session": the id stays known
    // until it is disconnected, and nothing reconnects behind the caller's back.
    EXPECT_EQ(r.text, "read_dir failed: sender dropped");
    EXPECT_EQ(call("sftp_mkdir", {{"id", id}, {"path", home + "/q"}}).text, "mkdir failed: sender dropped");
}

TEST_F(SftpTest, ConnectFailures) {
    EXPECT_EQ(call("sftp_connect", {{"serverId", "nope"}}).text, "server not found");
    EXPECT_EQ(call("sftp_connect", json::object()).text, "command sftp_connect missing required key serverId");
    // A server whose "sftp" subsystem runs something else: the version exchange fails.
    sshd_.reset();
    // /bin/true exits at once without answering the version packet.
    start_sshd("ForceCommand /bin/true");
    auto r = call("sftp_connect", {{"serverId", "srv"}});
    EXPECT_FALSE(r.ok);
    // Only the beginning is compared, as rfind at position 0 matches a prefix. The rest depends on
    // how the end of the channel is noticed.
    EXPECT_EQ(r.text.rfind("sftp init failed: ", 0), 0u) << r.text;
}

TEST_F(SftpTest, RemotePastesUploadUnderTheHomeAndClear) {
    const std::string home = fs::canonical(remote_home()).string();
    // "png!" is no real image: the bytes are stored as they come, and the extension is taken from
    // `ext`.
    auto r = call("upload_image_bytes",
                  {{"serverId", "srv"}, {"b64", base64_encode(std::string_view("png!"))}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto path = json::parse(r.text).get<std::string>();
    EXPECT_TRUE(std::regex_match(path, std::regex(home + "/\\.morvalen/pastes/paste-\\d{8}-\\d{6}\\.png"))) << path;
    EXPECT_EQ(read_file(path), "png!");
    // Decoded as it is written: many writes, the last one short.
    std::string big(600001, '\0');
    // 600001 is 3 * 200000 + 1, so the base64 text ends in two padding signs and the decoder has
    // to finish on a single byte.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", base64_encode(big)}, {"ext", "bmp"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(read_file(json::parse(r.text).get<std::string>()) == big);

    // The space in the name must survive in the remote file name, behind the date and time.
    const fs::path shot = home_.path() / "my shot.png";
    std::ofstream(shot) << "shot";
    r = call("upload_local_image", {{"serverId", "srv"}, {"path", shot.string()}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto copy = json::parse(r.text).get<std::string>();
    EXPECT_TRUE(std::regex_match(copy, std::regex(home + "/\\.morvalen/pastes/\\d{8}-\\d{6}-my shot\\.png"))) << copy;
    EXPECT_EQ(read_file(copy), "shot");

    // Puts a fixed image of one pixel, four bytes, in place of the system clipboard, so the test
    // needs no desktop.
    test_app_.app.read_clipboard_image = [] {
        return std::optional<ClipboardImage>(ClipboardImage{1, 1, {0, 0, 255, 255}});
    };
    r = call("upload_clipboard_image", {{"serverId", "srv"}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto clip = json::parse(r.text).get<std::string>();
    // A PNG file starts with the byte 0x89 followed by the letters PNG. This shows that the raw
    // pixel was encoded before it was sent.
    EXPECT_EQ(read_file(clip).substr(1, 3), "PNG");

    fs::create_directory(remote_home() / ".morvalen" / "pastes" / "keep");
    own();
    // Two pastes within one second share a name, the second replacing the first.
    EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).text, clip == path ? "3" : "4");
    EXPECT_TRUE(fs::exists(remote_home() / ".morvalen" / "pastes" / "keep"));
    EXPECT_FALSE(fs::exists(path));
    // Nothing local was touched, and a missing remote folder counts as empty.
    EXPECT_FALSE(fs::exists(home_.path() / ".morvalen"));
    fs::remove_all(remote_home() / ".morvalen");
    EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).text, "0");
    EXPECT_EQ(call("clear_paste_images", {{"serverId", ""}}).text, "server not found");
}

}  // namespace
}  // namespace morvalen::testing
