// The folder verb where Linux file managers look for it: GIO's "Open With" for
// folders, KDE's service menu and Nemo's actions, with the program's icon in the
// user's icon theme; and all of it gone again when switched off.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/icon.hpp"
#include "paste/png_encode.hpp"
#include "platform/desktop_verb.hpp"
#include "platform/posix/desktop_entry.hpp"

namespace morvalen::host {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// What `gio mime inode/directory` says, run as a file manager's process would see it
// (in a UTF-8 locale, so its quotes are the ones matched below).
std::string gio_mime() {
    std::string out;
    FILE* p = ::popen("LC_ALL=C.UTF-8 gio mime inode/directory 2>&1", "r");
    if (!p) return out;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
    return out;
}

class FolderVerb : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/morvalen-fverb-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
            const char* v = std::getenv(var);
            saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // The system's folders: one file manager, the handler of folders, and the icon theme's index.
        ::setenv("XDG_DATA_DIRS", ((root_ / "sys").string() + ":/usr/share").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ / "etc").c_str(), 1);
        write(root_ / "sys/applications/files.desktop",
              "[Desktop Entry]\nType=Application\nName=Files\nExec=/bin/true %U\nMimeType=inode/directory;\n");
        write(root_ / "sys/applications/mimeinfo.cache", "[MIME Cache]\ninode/directory=files.desktop;\n");
        // A program to start, standing in for ours.
        prog_ = root_ / "bin" / "morvalen";
        write(prog_, "#!/bin/sh\n");
        fs::permissions(prog_, fs::perms::owner_all);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path data(const std::string& rel) const { return root_ / "data" / rel; }

    fs::path root_;
    fs::path prog_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FolderVerb, InstalledWhereFileManagersLookAndRemovedWhole) {
    ASSERT_NE(gio_mime().find("Default application for “inode/directory”: files.desktop"), std::string::npos)
        << gio_mime();
    // The user's own list holds other entries already; they stay.
    write(root_ / "config/mimeapps.list", "[Added Associations]\ntext/plain=editor.desktop;\n");

    std::vector<platform::VerbIcon> icons;
    for (int size : platform::kVerbIconSizes) {
        auto png = encode_png_rgba(icon_rgba(size), size, size);
        ASSERT_TRUE(png);
        icons.push_back({size, std::move(*png)});
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(platform::install_folder_verb(prog_.string(), icons));

    // GIO's "Open With" for folders lists the entry; the folder handler is still the default.
    const std::string mime = gio_mime();
    EXPECT_NE(mime.find("Default application for “inode/directory”: files.desktop"), std::string::npos) << mime;
    EXPECT_NE(mime.find("\tmorvalen-open-folder.desktop\n"), std::string::npos) << mime;
    const std::string list = read(root_ / "config/mimeapps.list");
    EXPECT_NE(list.find("inode/directory=morvalen-open-folder.desktop;"), std::string::npos) << list;
    EXPECT_NE(list.find("text/plain=editor.desktop;"), std::string::npos) << list;

    const std::string exec = "Exec=\"" + prog_.string() + "\" --cwd %f\n";
    EXPECT_NE(read(data("applications/morvalen-open-folder.desktop")).find(exec), std::string::npos);
    // KDE: a service menu for folders (and so for a folder's background), executable.
    const fs::path kde = data("kio/servicemenus/morvalen-open-folder.desktop");
    const std::string kde_text = read(kde);
    EXPECT_NE(kde_text.find("MimeType=inode/directory;\n"), std::string::npos) << kde_text;
    EXPECT_NE(kde_text.find(exec), std::string::npos) << kde_text;
    EXPECT_NE(kde_text.find("Name=Open in Morvalen\n"), std::string::npos) << kde_text;
    EXPECT_TRUE((fs::status(kde).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Nemo: one action on a selected folder, one on the background of the open folder.
    const std::string folder = read(data("nemo/actions/morvalen-open-folder.nemo_action"));
    const std::string background = read(data("nemo/actions/morvalen-open-background.nemo_action"));
    EXPECT_NE(folder.find("Exec='" + prog_.string() + "' --cwd %F\n"), std::string::npos) << folder;
    EXPECT_NE(folder.find("Selection=s\n"), std::string::npos) << folder;
    EXPECT_NE(background.find("Exec='" + prog_.string() + "' --cwd %P\n"), std::string::npos) << background;
    EXPECT_NE(background.find("Selection=none\n"), std::string::npos) << background;

    // The entries' icon resolves through the icon theme.
    GtkIconTheme* theme = gtk_icon_theme_new();
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, "morvalen", 128, GtkIconLookupFlags(0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(fs::path(gtk_icon_info_get_filename(info)), data("icons/hicolor/128x128/apps/morvalen.png"));
    GdkPixbuf* pb = gtk_icon_info_load_icon(info, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), 128);
    g_object_unref(pb);
    g_object_unref(info);
    g_object_unref(theme);

    platform::remove_folder_verb();
    for (const char* rel :
         {"applications/morvalen-open-folder.desktop", "kio/servicemenus/morvalen-open-folder.desktop",
          "nemo/actions/morvalen-open-folder.nemo_action", "nemo/actions/morvalen-open-background.nemo_action",
          "icons/hicolor/32x32/apps/morvalen.png", "icons/hicolor/128x128/apps/morvalen.png",
          "icons/hicolor/256x256/apps/morvalen.png"})
        EXPECT_FALSE(fs::exists(data(rel))) << rel;
    const std::string after = read(root_ / "config/mimeapps.list");
    EXPECT_EQ(after.find("morvalen"), std::string::npos) << after;
    EXPECT_EQ(after.find("inode/directory"), std::string::npos) << after;
    EXPECT_NE(after.find("text/plain=editor.desktop;"), std::string::npos) << after;
    EXPECT_NE(gio_mime().find("Default application for “inode/directory”: files.desktop"), std::string::npos);
}

TEST_F(FolderVerb, AChosenDefaultStaysAndIsNotTakenAwayOnRemoval) {
    write(root_ / "config/mimeapps.list", "[Default Applications]\ninode/directory=files.desktop;\n");
    ASSERT_TRUE(platform::install_folder_verb(prog_.string()));
    platform::remove_folder_verb();
    EXPECT_EQ(read(root_ / "config/mimeapps.list").find("morvalen"), std::string::npos);
    EXPECT_NE(read(root_ / "config/mimeapps.list").find("inode/directory=files.desktop;"), std::string::npos);
}

// A program file replaced in place (a package upgrade) is found at its path again;
// one that is gone is refused, never written into an entry.
TEST_F(FolderVerb, ProgramFileThatIsGoneIsRefused) {
    EXPECT_EQ(platform::detail::program_path(prog_.string() + " (deleted)").value(), prog_.string());
    EXPECT_EQ(platform::detail::program_path(prog_.string()).value(), prog_.string());
    for (const std::string& gone :
         {(root_ / "bin/old").string() + " (deleted)", (root_ / "bin/old").string(), (root_ / "bin").string()}) {
        auto r = platform::detail::program_path(gone);
        ASSERT_FALSE(r) << gone;
        EXPECT_EQ(r.error().text.rfind("current_exe: ", 0), 0u) << r.error().text;
        EXPECT_NE(r.error().text.find("No such file or directory (os error 2)"), std::string::npos);
    }
}

}  // namespace
}  // namespace morvalen::host
