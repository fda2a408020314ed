// SFTP and remote paste on Windows under wine against the test sshd of the build
// machine, whose files the test reads back through wine's drive Z:.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "backend_fixture.hpp"
#include "paste/paste_remote.hpp"
#include "paste/paste_store.hpp"
#include "sftp/commands.hpp"
#include "sftp/open.hpp"
#include "ssh/resolve.hpp"
#include "support/sshd.hpp"

namespace morvalen::testing {
namespace {

// Gives the digest as 64 lowercase hex digits, high half of each byte first: 0xA5 becomes "a5".
// The const_cast is there for the API's parameter type; the input is only read.
std::string sha256(std::string_view bytes) {
    std::uint8_t digest[32] = {};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()),
                   0);
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    // The hash object goes before the provider it was created from.
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    std::string hex;
    for (auto b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

// Each test has its own sshd on the build machine, a new key pair that the server accepts, and a
// saved server "srv" that joins the two. Commands refer to the server by that id alone.
class WindowsSftp : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // checked here before a server is started.
        if (IsSkipped() || HasFatalFailure()) return;
        sshd_ = RemoteSshd::start();
        ASSERT_TRUE(sshd_);
        key_ = key("id", "ed25519");
        // The server gets the public half; the record written next names the private key.
        sshd_->authorize(key_ + ".pub");
        write_servers(server_record("srv", *sshd_, key_));
    }

    // A new session; its id and home.
    std::pair<std::string, std::string> connect() {
        // On failure both strings are empty, and the caller's check of the id's length ends the
        // test.
        auto r = call(sftp::cmd_sftp_connect, "sftp_connect", {{"serverId", "srv"}});
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return {};
        auto j = json::parse(r.text);
        return {j["id"], j["home"]};
    }

    // Owned by the fixture, so the server is stopped when the test's fixture is destroyed.
    std::unique_ptr<RemoteSshd> sshd_;
    std::string key_;
    TempDir local_;
};

TEST_F(WindowsSftp, ListUploadDownloadMkdirRemoveWithTheirTexts) {
    auto [id, home] = connect();
    ASSERT_EQ(id.size(), 36u);
    const std::string dir = home + "/d";
    // The same folder as seen through drive Z:, so results are checked on disk and not by way of
    // the SFTP code under test.
    const fs::path remote_dir = win_path(dir);

    // A command with nothing to return answers JSON null. Making the same folder again is an
    // error, not a silent success.
    EXPECT_EQ(call(sftp::cmd_sftp_mkdir, "sftp_mkdir", {{"id", id}, {"path", dir}}).text, "null");
    EXPECT_EQ(call(sftp::cmd_sftp_mkdir, "sftp_mkdir", {{"id", id}, {"path", dir}}).text,
              "mkdir failed: Failure: Failure");

    // A file of several requests' pieces each way, compared by checksum.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // i * 31 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one every 4096,
    // so byte 0 is 0 and byte 4096 is 1. Pieces swapped or lost within the same megabyte thus
    // change the checksum. The 17 bytes past 3 MiB leave a short last piece.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 12));
    const fs::path up = local_.path() / L"up.bin";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // upload reads it.
    std::ofstream(up, std::ios::binary) << content;
    EXPECT_EQ(call(sftp::cmd_sftp_upload, "sftp_upload",
                   {{"id", id}, {"local", platform_text(up)}, {"remote", dir + "/Up.bin"}})
                  .text,
              "null");
    EXPECT_EQ(sha256(read_bytes(remote_dir / L"Up.bin")), sha256(content));
    EXPECT_EQ(call(sftp::cmd_sftp_mkdir, "sftp_mkdir", {{"id", id}, {"path", dir + "/Sub"}}).text, "null");
    EXPECT_EQ(call(sftp::cmd_sftp_upload, "sftp_upload",
                   {{"id", id}, {"local", platform_text(up)}, {"remote", dir + "/a.txt"}})
                  .text,
              "null");

    auto list = call(sftp::cmd_sftp_list, "sftp_list", {{"id", id}, {"path", dir}});
    ASSERT_TRUE(list.ok) << list.text;
    auto entries = json::parse(list.text);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e["name"]);
    // Folders come first, then files without regard to case: by byte value Up.bin would stand
    // before a.txt.
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt", "Up.bin"}));
    EXPECT_EQ(entries[2]["path"], dir + "/Up.bin");
    EXPECT_EQ(entries[2]["size"], content.size());
    EXPECT_EQ(entries[0]["isDir"], true);

    // The download replaces what was there.
    const fs::path down = local_.path() / L"down.bin";
    std::ofstream(down, std::ios::binary) << "old";
    EXPECT_EQ(call(sftp::cmd_sftp_download, "sftp_download",
                   {{"id", id}, {"remote", dir + "/Up.bin"}, {"local", platform_text(down)}})
                  .text,
              "null");
    EXPECT_EQ(sha256(read_bytes(down)), sha256(content));

    // Each row is one failing call, with the command as a plain function pointer so that one loop
    // can run them all.
    struct Case {
        std::string name;
        Result<json> (*command)(const Args&, App&);
        std::string command_name;
        json args;
        std::string want;  // the start of the text
    };
    // Its parent folder is never made, so the same path serves as a source that does not exist and
    // as a target that cannot be written.
    const std::string missing_local = platform_text(local_.path() / L"none" / L"x");
    const Case cases[] = {
        {"download of a missing file",
         sftp::cmd_sftp_download,
         "sftp_download",
         {{"id", id}, {"remote", dir + "/none"}, {"local", platform_text(down)}},
         "open remote failed: No such file: No such file"},
        {"download into a missing folder",
         sftp::cmd_sftp_download,
         "sftp_download",
         {{"id", id}, {"remote", dir + "/a.txt"}, {"local", missing_local}},
         "write local failed: "},
        {"upload of a missing file",
         sftp::cmd_sftp_upload,
         "sftp_upload",
         {{"id", id}, {"local", missing_local}, {"remote", dir + "/n"}},
         "read local failed: "},
        {"upload of a folder",
         sftp::cmd_sftp_upload,
         "sftp_upload",
         {{"id", id}, {"local", platform_text(local_.path())}, {"remote", dir + "/n"}},
         "read local failed: Is a directory"},
        {"upload of a device",
         sftp::cmd_sftp_upload,
         "sftp_upload",
         {{"id", id}, {"local", "NUL"}, {"remote", dir + "/n"}},
         "read local failed: not a regular file"},
        {"download over a folder",
         sftp::cmd_sftp_download,
         "sftp_download",
         {{"id", id}, {"remote", dir + "/a.txt"}, {"local", platform_text(local_.path())}},
         "write local failed: Is a directory"},
        {"rmdir of a folder with entries",
         sftp::cmd_sftp_remove,
         "sftp_remove",
         {{"id", id}, {"path", dir}, {"isDir", true}},
         "rmdir failed: Failure: Failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(c.command, c.command_name, c.args);
        EXPECT_FALSE(r.ok);
        // Only the start is compared where the rest is the system's wording. substr copes with a
        // text shorter than the expected start and the comparison then fails normally.
        EXPECT_EQ(r.text.substr(0, c.want.size()), c.want) << r.text;
    }
    // One of the failing downloads aimed at this existing file, so a local target must not be
    // emptied before the remote file has been opened.
    EXPECT_EQ(sha256(read_bytes(down)), sha256(content));  // failed downloads left it as it was
    // The refused uploads were all aimed at this name and must not leave even an empty remote
    // file.
    EXPECT_FALSE(fs::exists(remote_dir / L"n"));

    // isDir picks between removing a file and removing a folder; the caller has to say which it
    // is.
    EXPECT_EQ(call(sftp::cmd_sftp_remove, "sftp_remove", {{"id", id}, {"path", dir + "/a.txt"}, {"isDir", false}}).text,
              "null");
    EXPECT_EQ(call(sftp::cmd_sftp_remove, "sftp_remove", {{"id", id}, {"path", dir + "/Sub"}, {"isDir", true}}).text,
              "null");
    EXPECT_FALSE(fs::exists(remote_dir / L"a.txt"));
    EXPECT_FALSE(fs::exists(remote_dir / L"Sub"));
    EXPECT_EQ(call(sftp::cmd_sftp_disconnect, "sftp_disconnect", {{"id", id}}).text, "null");
    // The id is dropped with the disconnect, so later calls fail by name and do not reconnect.
    EXPECT_EQ(call(sftp::cmd_sftp_list, "sftp_list", {{"id", id}, {"path", home}}).text, "no such sftp session");
}

// Pastes go by the resolved server parameters and need no open session id from the caller.
TEST_F(WindowsSftp, RemotePastesUploadUnderTheHomeAndClear) {
    auto params = ssh::resolve_saved_server(app_, "srv");
    ASSERT_TRUE(params) << params.error().text;
    // A PNG signature followed by filler, enough because the upload is checked for carrying the
    // bytes over unchanged, not for a valid image.
    const std::string png = "\x89PNG\r\n\x1a\n-bytes";
    auto path = sftp::open_sftp_and_upload(app_, *params,
                                           std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()),
                                           kRemotePastesDir, "shot.png");
    ASSERT_TRUE(path) << path.error().text;
    // A session of its own, opened to learn the home folder that the returned absolute path must
    // begin with.
    auto [id, home] = connect();
    EXPECT_EQ(*path, home + "/" + std::string(kRemotePastesDir) + "/shot.png");
    EXPECT_EQ(read_bytes(win_path(*path)), png);

    auto cleared = sftp::clear_remote_pastes(app_, *params);
    ASSERT_TRUE(cleared) << cleared.error().text;
    // The result is the number of files removed. Clearing again finds none and answers 0, which is
    // a success and not an error.
    EXPECT_EQ(*cleared, 1u);
    EXPECT_FALSE(fs::exists(win_path(*path)));
    EXPECT_EQ(*sftp::clear_remote_pastes(app_, *params), 0u);
}

}  // namespace
}  // namespace morvalen::testing
