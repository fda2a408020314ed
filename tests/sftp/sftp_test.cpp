// SFTP commands against a real sshd on 127.0.0.1, whose SFTP server starts in a
// temporary folder that stands for the remote home.
#include <future>
#include <regex>

#include "lib/base64.hpp"
#include "ssh/ssh_fixture.hpp"

namespace morvalen::testing {
namespace {

class SftpTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // The SFTP server starts in a folder of the login user's, standing for the home.
        fs::permissions(remote_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(remote_home());
        own();
        key_ = key("id", "ed25519");
        start_sshd("ForceCommand internal-sftp -d " + remote_home().string());
    }

    // Hands what the test made in the remote folder to the login user.
    void own() const {
        if (login_user() != current_user()) {
            ASSERT_EQ(run_command("chown -R " + login_user() + " '" + remote_home().string() + "'"), 0);
        }
    }

    void start_sshd(const std::string& extra) {
        SshdOptions o;
        o.extra_config = extra;
        sshd_ = Sshd::start(o);
        ASSERT_TRUE(sshd_);
        sshd_->authorize(key_.string() + ".pub");
        write_servers("[[servers]]\nid = \"srv\"\nname = \"srv\"\nhost = \"127.0.0.1\"\nport = " +
                      std::to_string(sshd_->port()) + "\nuser = \"" + login_user() +
                      "\"\nauth = \"key\"\nkeyRef = \"" + key_.string() + "\"\n");
    }

    fs::path remote_home() const { return remote_.path() / "home"; }

    // A new session; its id and home.
    std::pair<std::string, std::string> connect() {
        auto r = test_app_.call("sftp_connect", {{"serverId", "srv"}});
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return {};
        auto j = json::parse(r.text);
        return {j["id"], j["home"]};
    }

    CallResult call(std::string_view name, json args) { return test_app_.call(name, std::move(args)); }

    TempDir remote_;
    std::unique_ptr<Sshd> sshd_;
    fs::path key_;
};

TEST_F(SftpTest, SessionRunsEveryFileCommandWithItsTexts) {
    auto [id, home] = connect();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(home, fs::canonical(remote_home()).string());
    const std::string dir = home + "/d";

    EXPECT_EQ(call("sftp_mkdir", {{"id", id}, {"path", dir}}).text, "null");
    auto again = call("sftp_mkdir", {{"id", id}, {"path", dir}});
    EXPECT_EQ(again.text, "mkdir failed: Failure: Failure");
    EXPECT_EQ(call("sftp_mkdir", {{"id", id}, {"path", home + "/x/y"}}).text, "mkdir failed: No such file: No such file");

    // Upload of a file of several chunks, then a listing and a download of it.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 12));
    const fs::path local = home_.path() / "up.bin";
    std::ofstream(local, std::ios::binary) << content;
    EXPECT_EQ(call("sftp_upload", {{"id", id}, {"local", local.string()}, {"remote", dir + "/Up.bin"}}).text, "null");
    EXPECT_TRUE(read_file(remote_home() / "d" / "Up.bin") == content);
    std::ofstream(remote_home() / "d" / "a.txt") << "a";
    fs::create_directory(remote_home() / "d" / "Sub");
    fs::create_symlink(remote_home() / "d" / "Sub", remote_home() / "d" / "link");
    own();

    auto list = call("sftp_list", {{"id", id}, {"path", dir + "/"}});
    ASSERT_TRUE(list.ok) << list.text;
    auto entries = json::parse(list.text);
    ASSERT_EQ(entries.size(), 4u);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt", "link", "Up.bin"}));
    EXPECT_EQ(entries[3]["path"], dir + "/Up.bin");
    EXPECT_EQ(entries[3]["size"], content.size());
    EXPECT_EQ(entries[0]["isDir"], true);
    EXPECT_EQ(entries[2]["isDir"], false);  // a link to a folder is offered as a file
    EXPECT_GT(entries[3]["mtime"].get<std::uint64_t>(), 1'600'000'000u);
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
    const Case cases[] = {
        {"download of a missing file", "sftp_download",
         {{"id", id}, {"remote", dir + "/none"}, {"local", down.string()}}, "open remote failed: No such file: No such file"},
        {"download into a missing folder", "sftp_download",
         {{"id", id}, {"remote", dir + "/a.txt"}, {"local", missing_local}}, "write local failed: No such file or directory"},
        {"upload of a missing file", "sftp_upload",
         {{"id", id}, {"local", missing_local}, {"remote", dir + "/n"}}, "read local failed: No such file or directory"},
        {"upload into a missing folder", "sftp_upload",
         {{"id", id}, {"local", local.string()}, {"remote", home + "/none/n"}}, "create remote failed: No such file: No such file"},
        {"listing of a file", "sftp_list", {{"id", id}, {"path", dir + "/a.txt"}}, "read_dir failed: No such file: No such file"},
        {"rmdir of a folder with entries", "sftp_remove", {{"id", id}, {"path", dir}, {"isDir", true}}, "rmdir failed: Failure: Failure"},
        {"remove of a folder", "sftp_remove", {{"id", id}, {"path", dir + "/Sub"}, {"isDir", false}}, "remove failed: Failure: Failure"},
        {"rmdir of a file", "sftp_remove", {{"id", id}, {"path", dir + "/a.txt"}, {"isDir", true}}, "rmdir failed: No such file: No such file"},
        {"isDir as text", "sftp_remove", {{"id", id}, {"path", dir}, {"isDir", "true"}},
         "invalid args `isDir` for command `sftp_remove`: invalid type: string \"true\", expected a boolean"},
        {"path named first", "sftp_remove", {{"id", id}}, "command sftp_remove missing required key path"},
        {"upper-case id", "sftp_list", {{"id", [u = id]() mutable { for (auto& c : u) c = static_cast<char>(std::toupper(c)); return u; }()}, {"path", "/"}}, "no such sftp session"},
        {"unknown id before the local file", "sftp_upload", {{"id", "x"}, {"local", missing_local}, {"remote", "/r"}}, "no such sftp session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
    }
    EXPECT_TRUE(read_file(down) == content);  // a failed download left the local file as it was

    EXPECT_EQ(call("sftp_remove", {{"id", id}, {"path", dir + "/a.txt"}, {"isDir", false}}).text, "null");
    EXPECT_EQ(call("sftp_remove", {{"id", id}, {"path", dir + "/Sub"}, {"isDir", true}}).text, "null");
    EXPECT_FALSE(fs::exists(remote_home() / "d" / "a.txt"));
    EXPECT_FALSE(fs::exists(remote_home() / "d" / "Sub"));

    // An empty upload makes an empty file; an empty download an empty local file.
    const fs::path empty = home_.path() / "empty";
    std::ofstream(empty).flush();
    EXPECT_EQ(call("sftp_upload", {{"id", id}, {"local", empty.string()}, {"remote", dir + "/Up.bin"}}).text, "null");
    EXPECT_EQ(fs::file_size(remote_home() / "d" / "Up.bin"), 0u);
    EXPECT_EQ(call("sftp_download", {{"id", id}, {"remote", dir + "/Up.bin"}, {"local", down.string()}}).text, "null");
    EXPECT_EQ(fs::file_size(down), 0u);
}

TEST_F(SftpTest, SessionsAreIndependentAndDisconnectLetsRunningCommandsFinish) {
    auto [a, home] = connect();
    auto [b, home_b] = connect();
    ASSERT_NE(a, b);
    const std::string big(16 * 1024 * 1024, 'z');
    std::ofstream(remote_home() / "big") << big;
    own();
    const fs::path down = home_.path() / "big";
    // The download holds its own reference: it completes after the session is removed.
    std::promise<CallResult> done;
    auto fut = done.get_future();
    test_app_.dispatcher.call("sftp_download",
                              {{"id", a}, {"remote", home + "/big"}, {"local", down.string()}},
                              [&done](Result<json> r) { done.set_value({r.ok(), r ? r->dump() : r.error().text}); });
    // Once the transfer is under way (its first bytes are here, or it is even done), drop the session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           !(fs::exists(down, ec) && fs::file_size(down, ec) > 0) && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(call("sftp_disconnect", {{"id", a}}).text, "null");
    EXPECT_EQ(call("sftp_list", {{"id", a}, {"path", home}}).text, "no such sftp session");
    EXPECT_EQ(fut.get().text, "null");
    EXPECT_EQ(fs::file_size(down), big.size());
    EXPECT_EQ(call("sftp_disconnect", {{"id", a}}).text, "null");
    EXPECT_EQ(call("sftp_disconnect", {{"id", "never"}}).text, "null");
    EXPECT_TRUE(call("sftp_list", {{"id", b}, {"path", home}}).ok);
}

TEST_F(SftpTest, LostConnectionFailsCommandsButKeepsTheSession) {
    auto [id, home] = connect();
    sshd_->kill_connections();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    CallResult r;
    do r = call("sftp_list", {{"id", id}, {"path", home}});
    while (r.ok && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(r.text, "read_dir failed: sender dropped");
    EXPECT_EQ(call("sftp_mkdir", {{"id", id}, {"path", home + "/q"}}).text, "mkdir failed: sender dropped");
}

TEST_F(SftpTest, ConnectFailures) {
    EXPECT_EQ(call("sftp_connect", {{"serverId", "nope"}}).text, "server not found");
    EXPECT_EQ(call("sftp_connect", json::object()).text, "command sftp_connect missing required key serverId");
    // A server whose "sftp" subsystem runs something else: the version exchange fails.
    sshd_.reset();
    start_sshd("ForceCommand /bin/true");
    auto r = call("sftp_connect", {{"serverId", "srv"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("sftp init failed: ", 0), 0u) << r.text;
}

TEST_F(SftpTest, RemotePastesUploadUnderTheHomeAndClear) {
    const std::string home = fs::canonical(remote_home()).string();
    auto r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", base64_encode(std::string_view("png!"))}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto path = json::parse(r.text).get<std::string>();
    EXPECT_TRUE(std::regex_match(path, std::regex(home + "/\\.morvalen/pastes/paste-\\d{8}-\\d{6}\\.png"))) << path;
    EXPECT_EQ(read_file(path), "png!");

    const fs::path shot = home_.path() / "my shot.png";
    std::ofstream(shot) << "shot";
    r = call("upload_local_image", {{"serverId", "srv"}, {"path", shot.string()}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto copy = json::parse(r.text).get<std::string>();
    EXPECT_TRUE(std::regex_match(copy, std::regex(home + "/\\.morvalen/pastes/\\d{8}-\\d{6}-my shot\\.png"))) << copy;
    EXPECT_EQ(read_file(copy), "shot");

    test_app_.app.read_clipboard_image = [] {
        return std::optional<ClipboardImage>(ClipboardImage{1, 1, {0, 0, 255, 255}});
    };
    r = call("upload_clipboard_image", {{"serverId", "srv"}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto clip = json::parse(r.text).get<std::string>();
    EXPECT_EQ(read_file(clip).substr(1, 3), "PNG");

    fs::create_directory(remote_home() / ".morvalen" / "pastes" / "keep");
    own();
    // Two pastes within one second share a name, the second replacing the first.
    EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).text, clip == path ? "2" : "3");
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
