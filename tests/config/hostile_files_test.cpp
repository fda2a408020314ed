// Hostile and unusual files behind servers.toml, known_hosts and ~/.ssh/config:
// each gives its error text fast and leaves every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>

#include "config/known_hosts.hpp"
#include "config/temp_home.hpp"
#include "support/pace.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::TempHome;
using morvalen::testing::TestApp;
namespace fs = std::filesystem;

namespace {

// The reserve takes the full size up front, so even the key of a million parts (".a" a million
// times, 2,000,000 bytes) is built without regrowing the string.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// plant must put something at the path it is given. The flags steer the tests: with toml_only,
// ServersToml expects a "parse" error instead of a "read" error, KnownHosts expects success and
// OpenSshConfig skips the entry. A new entry that can be read as plain text lines belongs under
// toml_only.
struct Hostile {
    std::string name;
    std::function<void(const fs::path&)> plant;
    bool toml_only = false;  // deep structure: only the TOML reader sees one
    bool needs_non_root = false;
};

void text_file(const fs::path& p, const std::string& text) { TempHome::write(p, text); }

std::vector<Hostile> hostile_inputs() {
    return {
        {"dotted key of 10^5 parts", [](auto& p) { text_file(p, "a" + repeat(".a", 100000) + " = 1\n"); }, true},
        {"dotted key of 10^6 parts", [](auto& p) { text_file(p, "a" + repeat(".a", 1000000) + " = 1\n"); }, true},
        {"dotted key in an inline table",
         [](auto& p) { text_file(p, "[settings]\nkeybinds = { a" + repeat(" . a", 100000) + " = \"x\" }\n"); }, true},
        {"table header of 10^5 parts", [](auto& p) { text_file(p, "[a" + repeat(".a", 100000) + "]\n"); }, true},
        {"arrays nested 10^5 deep",
         [](auto& p) { text_file(p, "a = " + repeat("[", 100000) + repeat("]", 100000) + "\n"); }, true},
        {"inline tables nested 10^5 deep",
         [](auto& p) { text_file(p, "a = " + repeat("{ b = ", 100000) + "1" + repeat(" }", 100000) + "\n"); }, true},
        {"a 100 MB file",
         [](auto& p) {
             // truncate grows the empty file to 100 << 20 = 104,857,600 bytes that read as zeros,
             // so no 100 MB buffer has to be built and written.
             text_file(p, "");
             ASSERT_EQ(::truncate(p.c_str(), 100 << 20), 0);
         }},
        {"binary bytes",
         [](auto& p) {
             // A fixed seed gives the same 65,536 bytes on every run, so a failure can be
             // repeated.
             std::mt19937 rng(7);
             std::string bytes(65536, '\0');
             for (auto& b : bytes) b = static_cast<char>(rng());
             text_file(p, bytes);
         }},
        {"a FIFO",
         [](auto& p) {
             // The parent folder has to exist first, since mkfifo does not create it. An ordinary
             // open of a FIFO for reading waits for a writer, and none ever comes here, so a
             // reader that opens it blindly would hang.
             fs::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
        {"a link to /dev/zero",
         [](auto& p) {
             // /dev/zero never reaches an end, so reading this path until end of file would not
             // return.
             fs::create_directories(p.parent_path());
             fs::create_symlink("/dev/zero", p);
         }},
        {"a link to a FIFO",
         [](auto& p) {
             fs::create_directories(p.parent_path());
             // The FIFO stands beside the link in the same folder. ServersToml lists the folder
             // after planting, so this extra name is part of the expected listing.
             const auto fifo = p.parent_path() / "fifo";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             fs::create_symlink(fifo, p);
         }},
        {"a directory", [](auto& p) { fs::create_directories(p); }},
        {"a link loop",
         [](auto& p) {
             fs::create_directories(p.parent_path());
             // The target is the link's own file name, taken relative to its folder, so following
             // it leads back to itself. lstat can still describe the link.
             fs::create_symlink(p.filename(), p);
         }},
        {"unreadable",
         [](auto& p) {
             // The text is plain valid TOML, which leaves the missing permissions as the sole
             // reason for an error.
             text_file(p, "version = 1\n");
             fs::permissions(p, fs::perms::none);
         },
         false, true},
    };
}

// What stands at a path: its type and, for a regular file, its bytes.
std::string snapshot(const fs::path& p) {
    struct stat st {};
    // lstat describes a link itself and opens nothing, so a FIFO or a link loop can be recorded
    // without waiting or failing.
    if (::lstat(p.c_str(), &st) != 0) return "nothing";
    // The modification time goes down to nanoseconds to catch a rewrite that puts back the same
    // bytes.
    std::string s = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    // Bytes are added for regular files below 1 << 24 = 16,777,216 bytes that their owner may
    // read. The 100 MB file is therefore compared by mode, size and time alone.
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 24) && (st.st_mode & 0400)) s += TempHome::read(p);
    return s;
}

// Directory order is unspecified, so the names are sorted before two listings can be compared. A
// folder that cannot be opened gives an empty list through ec.
std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Within a second on a quiet machine.
template <class F>
auto timed(F f) {
    // The optional carries the result out of the timed lambda without needing a default
    // constructor for its type. The limit is checked after f returns: a slow call is reported and
    // its result still used, but a call that hangs is not cut short.
    std::optional<decltype(f())> r;
    const auto t = morvalen::testing::timed([&] { r.emplace(f()); });
    EXPECT_LT(t.seconds, t.bound(1.0)) << "slowdown " << t.slowdown;
    return std::move(*r);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(HostileFiles, ServersToml) {
    for (const auto& h : hostile_inputs()) {
        SCOPED_TRACE(h.name);
        if (h.needs_non_root && geteuid() == 0) continue;  // root reads every file
        TempHome home;
        TestApp t;
        const fs::path file = home.servers_toml();
        h.plant(file);
        // Both records are taken after planting and before the first call, so any later difference
        // comes from load_config or save_server.
        const std::string before = snapshot(file);
        const auto entries = folder_entries(file.parent_path());
        const std::string prefix = (h.toml_only ? "parse " : "read ") + file.string() + ": ";

        auto loaded = timed([&] { return t.call("load_config"); });
        EXPECT_FALSE(loaded.ok);
        EXPECT_TRUE(starts_with(loaded.text, prefix)) << loaded.text.substr(0, 300);
        // The save has to fail with the load's own text, which shows that it stopped at the
        // existing file instead of replacing it. The comparison covers the first 300 characters,
        // which also keeps failure output short.
        auto saved = timed([&] { return t.call("save_server", {{"server", {{"name", "x"}}}}); });
        EXPECT_EQ(saved.text.substr(0, 300), loaded.text.substr(0, 300));
        EXPECT_EQ(snapshot(file), before);
        // The listing would reveal a temporary file left beside servers.toml by the refused save.
        EXPECT_EQ(folder_entries(file.parent_path()), entries);
    }
}

TEST(HostileFiles, KnownHosts) {
    for (const auto& h : hostile_inputs()) {
        SCOPED_TRACE(h.name);
        if (h.needs_non_root && geteuid() == 0) continue;
        TempHome home;
        const fs::path file = home.known_hosts();
        h.plant(file);
        const std::string before = snapshot(file);
        auto check = timed([&] { return config::check_known_host_in(file, "h", 22, "SHA256:x"); });
        auto save = timed([&] { return config::save_known_host_in(file, "h", 22, "SHA256:x"); });
        auto forget = timed([&] { return config::forget_known_host_in(file, "h", 22); });
        if (h.toml_only) {
            // Just long lines to this reader: looked through and kept.
            ASSERT_TRUE(check);
            // No planted line begins with the key "h:22", so the host is unknown rather than
            // changed.
            EXPECT_EQ(*check, config::HostKeyStatus::Unknown);
            EXPECT_TRUE(save && forget);
            // The snapshot is not compared on this path, because the save and the forget have both
            // been allowed to rewrite the file.
            continue;
        }
        ASSERT_FALSE(check);
        EXPECT_TRUE(starts_with(check.error().text, "read known_hosts: ")) << check.error().text;
        ASSERT_FALSE(save);
        ASSERT_FALSE(forget);
        EXPECT_EQ(snapshot(file), before);
    }
}

TEST(HostileFiles, OpenSshConfig) {
    for (const auto& h : hostile_inputs()) {
        SCOPED_TRACE(h.name);
        if (h.needs_non_root && geteuid() == 0) continue;
        if (h.toml_only) continue;  // plain lines to the OpenSSH reader
        TempHome home;
        TestApp t;
        const fs::path file = home.home() / ".ssh" / "config";
        h.plant(file);
        const std::string before = snapshot(file);
        auto r = timed([&] { return t.call("import_ssh_config"); });
        if (h.name == "a link loop") {
            EXPECT_EQ(r.text, "0");  // its metadata cannot be read: as if there were no file
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(starts_with(r.text, "read config: ")) << r.text;
        }
        EXPECT_EQ(snapshot(file), before);
        // A refused or empty import must not create servers.toml as a side effect.
        EXPECT_FALSE(fs::exists(home.servers_toml()));
    }
}
