/*
 * Installs, removes and detects the folder verb by writing files under the user's data folder and
 * editing mimeapps.list as a GLib key file. Install writes the icons, then the desktop entry,
 * which also records the default handler to pin, then the association list, then the KDE and Nemo
 * files. The first failure ends it, with the files already written left in place. Removal has to
 * read the recorded pin before it deletes the entry, because the entry is the only place the pin
 * is kept.
 */
#include "platform/desktop_verb.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <gio/gio.h>

#include "base/log.hpp"
#include "platform/posix/desktop_entry.hpp"

namespace fs = std::filesystem;

namespace morvalen::platform {
namespace {

// Also the desktop id listed in mimeapps.list and compared with GIO's answer, so the file name and
// the id must change together.
constexpr std::string_view kEntryName = "morvalen-open-folder.desktop";
constexpr std::string_view kNemoFolder = "morvalen-open-folder.nemo_action";
constexpr std::string_view kNemoBackground = "morvalen-open-background.nemo_action";
// Serves as the key in both association groups as well as the type GIO is asked about.
constexpr const char* kFolderType = "inode/directory";
constexpr const char* kAdded = "Added Associations";
constexpr const char* kDefaults = "Default Applications";
// In our entry: the folder handler we wrote down as the default, to take back on removal.
constexpr const char* kPinnedKey = "X-Morvalen-Pinned-Default";

std::string os_error(int code) {
    return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) + ")";
}

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view in) {
    // Valid sequences are copied unchanged. E2 82 41 comes out as two U+FFFD and "A": E2 fails on
    // its third byte, 82 cannot lead a sequence, and 41 is plain ASCII.
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        // The top bits of the lead byte give the length: 0xC3 is 110xxxxx, so 2. A stray
        // continuation byte such as 0x82 gives 0 and is refused.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        // A sequence cut off by the end of the input is invalid, and this test keeps the loop
        // below from reading past it.
        bool ok = len != 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xc0) == 0x80;
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and values above U+10FFFF.
            unsigned c1 = static_cast<unsigned char>(in[i + 1]);
            // C0 and C1 could only lead overlong forms of ASCII characters.
            if (len == 2) ok = b >= 0xc2;
            // E0 needs a second byte from A0, as lower ones fit in two bytes; ED A0 would start
            // the surrogates at U+D800.
            if (len == 3) ok = !(b == 0xe0 && c1 < 0xa0) && !(b == 0xed && c1 >= 0xa0);
            // F0 needs a second byte from 90, and F4 90 would already be U+110000.
            if (len == 4) ok = !(b == 0xf0 && c1 < 0x90) && !(b == 0xf4 && c1 >= 0x90) && b <= 0xf4;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Steps over one byte only, so a valid character right after a broken lead byte is
            // kept.
            ++i;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

std::optional<fs::path> home_dir() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    // The strings in pw point into this buffer, so the path is built from them before it goes. An
    // entry too large for it counts as no home.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// $XDG_DATA_HOME/applications, else ~/.local/share/applications. A relative
// XDG_DATA_HOME is invalid by the base-directory rules and is skipped.
std::optional<fs::path> data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<fs::path> applications_dir() {
    auto data = data_home();
    if (!data) return std::nullopt;
    return *data / "applications";
}

// $XDG_CONFIG_HOME/mimeapps.list, else ~/.config/mimeapps.list.
std::optional<fs::path> mimeapps_list() {
    // A relative value is skipped here as in data_home.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return fs::path(c) / "mimeapps.list";
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config" / "mimeapps.list";
}

// Install and removal both take the path from here, so an icon written at a size is found again at
// that size.
fs::path icon_path(const fs::path& data, int size) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    return data / "icons" / "hicolor" / dim / "apps" / (std::string(kIconName) + ".png");
}

// A missing group or key gives an empty list, and empty items are dropped: "a;;b;" yields a and b.
std::vector<std::string> list_value(GKeyFile* kf, const char* group) {
    std::vector<std::string> out;
    gsize n = 0;
    if (gchar** ids = g_key_file_get_string_list(kf, group, kFolderType, &n, nullptr)) {
        for (gsize i = 0; i < n; ++i)
            if (*ids[i]) out.emplace_back(ids[i]);
        g_strfreev(ids);
    }
    return out;
}

void set_list_value(GKeyFile* kf, const char* group, const std::vector<std::string>& ids) {
    // An empty list removes the key, and the group too when that was its last key, so no bare
    // group header is left in the file.
    if (ids.empty()) {
        g_key_file_remove_key(kf, group, kFolderType, nullptr);
        // Null when the group does not exist, in which case there is nothing to remove.
        if (gchar** keys = g_key_file_get_keys(kf, group, nullptr, nullptr)) {
            if (!*keys) g_key_file_remove_group(kf, group, nullptr);
            g_strfreev(keys);
        }
        return;
    }
    // Borrows the strings of ids, which only have to last until GLib has built its own value from
    // them.
    std::vector<const gchar*> raw;
    for (const auto& id : ids) raw.push_back(id.c_str());
    g_key_file_set_string_list(kf, group, kFolderType, raw.data(), raw.size());
}

// The folder handler GIO picks now, unless it is our own entry.
std::string current_folder_handler() {
    std::string id;
    // FALSE also accepts a handler that does not take URIs.
    if (GAppInfo* info = g_app_info_get_default_for_type(kFolderType, FALSE)) {
        // The id belongs to info, so it is copied before the unref. Our own entry is left out
        // because pinning it would make the verb the default folder handler.
        if (const char* i = g_app_info_get_id(info); i && std::string_view(i) != kEntryName) id = i;
        g_object_unref(info);
    }
    return id;
}

// Writes text to a temporary file beside target and renames it over target.
Result<void> write_atomically(const fs::path& target, const std::string& text) {
    const std::string fail = "create " + target.string() + ": ";
    // The temporary file shares the target's folder, so the rename stays on one file system and
    // readers see either the old file or the new one.
    std::string tmpl = target.string() + ".XXXXXX";
    // mkstemp fills in the X's in place, so from here tmpl holds the real name to unlink or
    // rename.
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return err(fail + os_error(errno));
    // Takes the error code as an argument, so it is read before close and unlink can change errno.
    auto abandon = [&](int code) {
        close(fd);
        unlink(tmpl.c_str());
        return err(fail + os_error(code));
    };
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        // write may accept only part of the text; the loop goes on from the first byte not yet
        // written.
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file as 0600, so it is opened up for reading here. The sync comes before
    // the rename, so that a crash does not leave the target's name on data that never reached the
    // disk.
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) return abandon(errno);
    // Does not use abandon, which would close the descriptor a second time.
    if (close(fd) != 0) {
        int code = errno;
        unlink(tmpl.c_str());
        return err(fail + os_error(code));
    }
    if (rename(tmpl.c_str(), target.c_str()) != 0) {
        int code = errno;
        unlink(tmpl.c_str());
        return err(fail + os_error(code));
    }
    return {};
}

Result<void> write_file(const fs::path& target, const std::string& text, bool executable = false) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // Names the folder rather than the target, since the folder is what could not be made.
    if (ec) return err("create " + target.parent_path().string() + ": " + os_error(ec.value()));
    auto done = write_atomically(target, text);
    // KDE runs a service menu of the user's own folder only when it is executable.
    if (done && executable) ::chmod(target.c_str(), 0755);
    return done;
}

// The load result is ignored so that a missing list starts out as an empty one. Comments and
// translations are kept because the whole file is written back later. The caller frees the key
// file.
GKeyFile* load_list(const fs::path& list) {
    GKeyFile* kf = g_key_file_new();
    g_key_file_load_from_file(kf, list.c_str(), GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                              nullptr);
    return kf;
}

// The folder handler to write down as the default before ours is listed: listing an
// entry makes it the default where the user has chosen none. Empty when the user has.
std::string default_to_pin(const fs::path& list) {
    GKeyFile* kf = load_list(list);
    // Only the user's own list is consulted; a default that comes from elsewhere does not count as
    // chosen, and GIO's current pick is then pinned.
    const bool chosen = !list_value(kf, kDefaults).empty();
    g_key_file_free(kf);
    return chosen ? std::string() : current_folder_handler();
}

// Lists our entry among the folder handlers ("Open With") after the ones there.
Result<void> add_association(const fs::path& list, const std::string& pin) {
    GKeyFile* kf = load_list(list);
    // Checked again because on a reinstall the pin comes from the old entry, and the user may have
    // chosen a default since then.
    if (!pin.empty() && list_value(kf, kDefaults).empty()) set_list_value(kf, kDefaults, {pin});
    auto added = list_value(kf, kAdded);
    // Erasing before appending leaves one copy, in last place: a, ours, b becomes a, b, ours.
    std::erase(added, std::string(kEntryName));
    added.emplace_back(kEntryName);
    set_list_value(kf, kAdded, added);
    gsize size = 0;
    gchar* data = g_key_file_to_data(kf, &size, nullptr);
    g_key_file_free(kf);
    auto done = write_file(list, std::string(data, size));
    g_free(data);
    return done;
}

void remove_association(const fs::path& list, const std::string& pinned) {
    GKeyFile* kf = g_key_file_new();
    // A list that does not load is left untouched, unlike in load_list, as there is nothing of
    // ours to take out.
    if (!g_key_file_load_from_file(kf, list.c_str(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr)) {
        g_key_file_free(kf);
        return;
    }
    auto added = list_value(kf, kAdded);
    // The size tells whether our entry was there, so a list without it or the pin is not
    // rewritten.
    const auto before = added.size();
    std::erase(added, std::string(kEntryName));
    bool changed = added.size() != before;
    if (changed) set_list_value(kf, kAdded, added);
    // Our pin goes again, unless the user has chosen another default since.
    if (!pinned.empty() && list_value(kf, kDefaults) == std::vector<std::string>{pinned}) {
        // Reached only when the pin is the sole default; a list of the pin and another handler
        // stays. The empty list drops the key.
        set_list_value(kf, kDefaults, {});
        changed = true;
    }
    if (changed) {
        gsize size = 0;
        gchar* data = g_key_file_to_data(kf, &size, nullptr);
        if (auto written = write_atomically(list, std::string(data, size)); !written)
            log::warn("platform", "the folder handler list was not written back: " + written.error().text);
        g_free(data);
    }
    g_key_file_free(kf);
}

// Empty when the entry is missing, does not parse or records no pin.
std::string pinned_of(const fs::path& entry) {
    std::string out;
    GKeyFile* kf = g_key_file_new();
    if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr))
        if (gchar* v = g_key_file_get_string(kf, "Desktop Entry", kPinnedKey, nullptr)) {
            out = v;
            g_free(v);
        }
    g_key_file_free(kf);
    return out;
}

// Tells running programs that the user's icon theme changed.
void touch(const fs::path& dir) { ::utimensat(AT_FDCWD, dir.c_str(), nullptr, 0); }

}  // namespace

Result<std::string> current_exe() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return err("current_exe: " + os_error(errno));
        // readlink cuts a long path without an error, so a full buffer may hold only part of it. A
        // result of exactly 4096 bytes is read again with 8192.
        if (static_cast<size_t>(n) >= buf.size()) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // readlink adds no terminating NUL, so the length is passed along.
        return detail::program_path(to_utf8_lossy(std::string_view(buf.data(), n)));
    }
}

namespace detail {

Result<std::string> program_path(std::string path) {
    // The file this process runs from was replaced or deleted: the path is only
    // good when a program file is there again (an upgrade in place).
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/morvalen (deleted)" becomes "/opt/morvalen", which the checks below then have to find.
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    struct stat st {};
    // A folder or a file that cannot be executed is also reported as ENOENT, since no program is
    // at the path.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return err("current_exe: " + path + ": " + os_error(ENOENT));
    return path;
}

}  // namespace detail

Result<void> install_folder_verb(std::span<const VerbIcon> icons) {
    auto exe = current_exe();
    if (!exe) return exe.error();
    return install_folder_verb(*exe, icons);
}

Result<void> install_folder_verb(std::string_view exe_path, std::span<const VerbIcon> icons) {
    auto data = data_home();
    auto list = mimeapps_list();
    if (!data || !list) return err("no home dir");
    const fs::path entry = *data / "applications" / kEntryName;
    // Both texts are built before the first write, so a path they refuse leaves nothing on disk.
    auto text = detail::folder_verb_entry(exe_path);
    auto kde = detail::kde_service_menu(exe_path);
    if (!text || !kde) return err("create " + entry.string() + ": the program's path holds a control character");

    for (const auto& icon : icons) {
        const fs::path p = icon_path(*data, icon.size);
        if (auto done = write_file(p, std::string(icon.png.begin(), icon.png.end())); !done) return done;
    }
    // Done after all the icons are in place, so a program that reloads the theme finds every size.
    if (!icons.empty()) touch(*data / "icons" / "hicolor");

    // A reinstall keeps the pin of the first install.
    std::string pinned = pinned_of(entry);
    // Asked before our entry is written and listed, while GIO's answer is not yet affected by it.
    if (pinned.empty()) pinned = default_to_pin(*list);
    // folder_verb_entry ends inside its only group, so the appended line lands in "Desktop Entry",
    // where pinned_of looks for it.
    if (!pinned.empty()) *text += std::string(kPinnedKey) + "=" + pinned + "\n";
    // Written before the list, so the pin is on record before it becomes the default. In the other
    // order, a failure between the two would leave a default that removal could not recognise.
    if (auto done = write_file(entry, *text); !done) return done;
    if (auto done = add_association(*list, pinned); !done) return done;

    if (auto done = write_file(*data / "kio" / "servicemenus" / kEntryName, *kde, true); !done) return done;
    // Nemo cannot carry a percent sign in the program's path: it goes without, the rest stays.
    const fs::path nemo = *data / "nemo" / "actions";
    for (const bool background : {false, true})
        if (auto action = detail::nemo_action(exe_path, background))
            if (auto done = write_file(nemo / (background ? kNemoBackground : kNemoFolder), *action); !done)
                return done;
    return {};
}

void remove_folder_verb() {
    auto data = data_home();
    if (!data) return;
    const fs::path entry = *data / "applications" / kEntryName;
    // Must be read before the entry is deleted below.
    const std::string pinned = pinned_of(entry);
    if (auto list = mimeapps_list()) remove_association(*list, pinned);
    // With an error code, fs::remove does not throw for a file that cannot be removed, and each
    // later removal is still tried.
    std::error_code ec;
    fs::remove(entry, ec);
    fs::remove(*data / "kio" / "servicemenus" / kEntryName, ec);
    fs::remove(*data / "nemo" / "actions" / kNemoFolder, ec);
    fs::remove(*data / "nemo" / "actions" / kNemoBackground, ec);
    bool icons = false;
    // The removal stands left of the ||, so it runs for every size; the other way round, the first
    // icon removed would skip the rest.
    for (int size : kVerbIconSizes) icons = fs::remove(icon_path(*data, size), ec) || icons;
    if (icons) touch(*data / "icons" / "hicolor");
}

// Looks at the applications entry alone; the list, the KDE and Nemo files and the icons have no
// say in the answer.
bool folder_verb_installed() {
    auto dir = applications_dir();
    if (!dir) return false;
    std::error_code ec;
    return fs::is_regular_file(*dir / kEntryName, ec);
}

}  // namespace morvalen::platform
