/*
 * Checks how images are saved into a private local paste folder and how raw RGBA pixels become PNG
 * bytes. The fixture tests send commands through TestApp, then compare the reply with what lies on
 * disk in a temporary home. The encoder tests call encode_png_rgba directly, walk the chunks of
 * its output by hand and read the pixels back with libpng. The clipboard test joins both halves: a
 * replaced clipboard reader supplies pixels, and the stored file is decoded again. Several error
 * cases also pin the order of the checks, such as base64 before the server lookup.
 */
#include "paste/paste_store.hpp"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "config/temp_home.hpp"
#include "paste/png_encode.hpp"
#include "support/test_app.hpp"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order and destroyed in reverse, so the temporary home exists
// before the app starts and outlives it.
class PasteTest : public ::testing::Test {
protected:
    // Only builds the path and creates nothing, so a test can use it to assert that the folder is
    // absent.
    fs::path pastes() const { return home_.home() / ".morvalen" / "pastes"; }
    TempHome home_;
    TestApp t_;
};

TEST_F(PasteTest, ImageBytesStoreLocallyUnderTimestampedNameWithSettledExtension) {
    struct Case {
        std::string ext, want;
    };
    // A plain ASCII extension is kept with its case, so PNG stays PNG. Punctuation, a non-ASCII
    // letter, an empty text or the six characters of tiff2x fall back to png, while the four of
    // jpeg still pass.
    const Case cases[] = {{"png", "png"},     {"PNG", "PNG"},     {"jpeg", "jpeg"},  {"webp", "webp"},
                          {"svg+xml", "png"}, {"x-icon", "png"},  {"tiff2x", "png"}, {".png", "png"},
                          {"", "png"},        {"\xC3\xA9", "png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        auto r = t_.call("upload_image_bytes", {{"b64", base64_encode(std::string_view("img"))}, {"ext", c.ext}});
        ASSERT_TRUE(r.ok) << r.text;
        // The reply is JSON text, so the quotes and escapes must be parsed away before it can
        // serve as a path.
        const auto path = json::parse(r.text).get<std::string>();
        EXPECT_EQ(fs::path(path).parent_path(), pastes());
        EXPECT_TRUE(std::regex_match(
            fs::path(path).filename().string(),
            std::regex("paste-\\d{8}-\\d{6}\\." + std::regex_replace(c.want, std::regex("\\+"), "\\+"))));
        EXPECT_EQ(TempHome::read(path), "img");
    }
    // null serverId is this machine too; an empty b64 makes an empty file.
    auto r = t_.call("upload_image_bytes", {{"serverId", nullptr}, {"b64", ""}, {"ext", "gif"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(fs::file_size(json::parse(r.text).get<std::string>()), 0u);
}

TEST_F(PasteTest, ImageBytesErrors) {
    struct Case {
        json args;
        std::string want;
    };
    // The numbers in the messages are the byte value and its zero-based position: the newline
    // after YQ== is byte 10 at offset 4, and the colon after data is byte 58 at offset 4. YWJjZ
    // leaves one character after a full group of four, which holds 6 bits and cannot make a byte,
    // so its length 5 is reported.
    const Case cases[] = {
        {{{"b64", "YQ==\n"}, {"ext", "png"}}, "bad base64: Invalid symbol 10, offset 4."},
        {{{"b64", "data:image/png;base64,YQ=="}, {"ext", "png"}}, "bad base64: Invalid symbol 58, offset 4."},
        {{{"b64", "YQ"}, {"ext", "png"}}, "bad base64: Invalid padding"},
        {{{"b64", "YQ=a"}, {"ext", "png"}}, "bad base64: Invalid padding"},
        {{{"b64", "YWJjZ"}, {"ext", "png"}}, "bad base64: Invalid input length: 5"},
        // A bad base64 text is reported before the target is looked at.
        {{{"serverId", "nope"}, {"b64", "!"}, {"ext", "png"}}, "bad base64: Invalid symbol 33, offset 0."},
        {{{"serverId", "nope"}, {"b64", "YQ=="}, {"ext", "png"}}, "server not found"},
        {{{"serverId", 3}, {"b64", "YQ=="}, {"ext", "png"}},
         "invalid args `serverId` for command `upload_image_bytes`: invalid type: integer `3`, expected a string"},
        {{{"ext", "png"}}, "command upload_image_bytes missing required key b64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = t_.call("upload_image_bytes", c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
    }
    // Holds after the whole table: a refused call must not leave even an empty paste folder
    // behind.
    EXPECT_FALSE(fs::exists(pastes()));
}

TEST_F(PasteTest, LocalFolderFailuresAndMissingHome) {
    // A file where the folder .morvalen should be.
    TempHome::write(home_.home() / ".morvalen", "x");
    auto r = t_.call("upload_image_bytes", {{"b64", "YQ=="}, {"ext", "png"}});
    EXPECT_FALSE(r.ok);
    // Only the prefix is compared, since rfind with position 0 can match nowhere but at the start;
    // the rest of the message is printed on failure.
    EXPECT_EQ(r.text.rfind("create dir: ", 0), 0u) << r.text;
    fs::remove(home_.home() / ".morvalen");
    // A folder in the place of the file name.
    fs::create_directories(pastes());
    // The name is chosen here and passed to save_local_paste directly, because a call through the
    // command would take its own timestamp and could miss the blocking folder when the second
    // changes.
    const auto name = "paste-" + paste_timestamp() + ".png";
    fs::create_directories(pastes() / name);
    auto w = save_local_paste({}, name);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text.rfind("write: ", 0), 0u) << w.error().text;
}

// The pastes are private: their folders are created 0700 whatever the umask lets
// through, and older folders of ours (made 0755) lose group and other access. A
// link is followed, never changed.
TEST_F(PasteTest, PasteFoldersArePrivate) {
    // stat follows links, so for a linked folder this gives the mode of its target. The mask keeps
    // the set-id and sticky bits as well, so comparing with 0700 also rejects those.
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // With 022 a folder requested as 0777 comes out as 0755, so a default creation would fail the
    // checks below. The mask belongs to the whole process, hence the old value is kept for the
    // end.
    const mode_t old_mask = ::umask(022);
    const fs::path dot = home_.home() / ".morvalen";

    ASSERT_TRUE(t_.call("upload_image_bytes", {{"b64", "YQ=="}, {"ext", "png"}}).ok);
    EXPECT_EQ(mode(dot), 0700u);
    EXPECT_EQ(mode(pastes()), 0700u);

    // Loosens the folders to 0755 and 0750; the next upload finds them already there and has to
    // tighten both.
    fs::permissions(dot, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    fs::permissions(pastes(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(t_.call("upload_image_bytes", {{"b64", "YQ=="}, {"ext", "png"}}).ok);
    EXPECT_EQ(mode(dot), 0700u);
    EXPECT_EQ(mode(pastes()), 0700u);

    // The user's own arrangement: pastes is a link to a shared folder.
    const fs::path shared = home_.root() / "shared";
    fs::create_directory(shared);
    // The mode is set explicitly because the umask of 022 would have removed the write bits for
    // group and others at creation.
    fs::permissions(shared, fs::perms::all);
    fs::remove_all(pastes());
    fs::create_directory_symlink(shared, pastes());
    auto r = t_.call("upload_image_bytes", {{"b64", "YQ=="}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(mode(shared), 0777u);
    EXPECT_TRUE(fs::is_symlink(pastes()));
    // The shared folder started empty, so its first entry must be the paste written through the
    // link.
    EXPECT_EQ(fs::directory_iterator(shared)->path().filename().string().rfind("paste-", 0), 0u);
    ::umask(old_mask);
}

TEST_F(PasteTest, LocalImageWithoutServerRepliesThePathUntouched) {
    auto r = t_.call("upload_local_image", {{"path", "/no/such file.png"}});
    ASSERT_TRUE(r.ok) << r.text;
    // The path comes back as a JSON string, quotes included, although no such file exists: without
    // a server the file is not checked.
    EXPECT_EQ(r.text, "\"/no/such file.png\"");
    // With a server, an unreadable file wins over an unknown server id.
    r = t_.call("upload_local_image", {{"serverId", "nope"}, {"path", "/no/such file.png"}});
    EXPECT_EQ(r.text, "read file: No such file or directory");
    const auto file = home_.root() / "shot.png";
    TempHome::write(file, "png");
    // An empty server id is not the same as a missing one: it is looked up like any other id and
    // not found. The file has to be readable here, or the read error would come first.
    r = t_.call("upload_local_image", {{"serverId", ""}, {"path", file.string()}});
    EXPECT_EQ(r.text, "server not found");
    EXPECT_FALSE(fs::exists(pastes()));
}

TEST(PasteNames, ImageFileNameSource) {
    struct Case {
        std::string_view path, want;
    };
    // A trailing slash or a final dot is dropped, so /tmp/x/. gives x. Where no name remains, as
    // for the root, the empty path or a final .., the fallback is image.png.
    const Case cases[] = {{"/tmp/shot.png", "shot.png"},
                          {"/tmp/a b.png", "a b.png"},
                          {"shot.png", "shot.png"},
                          {"/tmp/dir/", "dir"},
                          {"/", "image.png"},
                          {"/tmp/..", "image.png"},
                          {"", "image.png"},
                          {"/tmp/x/.", "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(image_file_name(c.path), c.want);
    }
    // Eight date digits, a hyphen and six time digits make 15 characters.
    EXPECT_EQ(paste_timestamp().size(), 15u);
}

TEST_F(PasteTest, ClearLocalDeletesRegularFilesOnly) {
    // Clearing before any paste was made counts zero files and must not create the folder.
    auto r = t_.call("clear_paste_images");
    EXPECT_EQ(r.text, "0");
    EXPECT_FALSE(fs::exists(pastes()));
    fs::create_directories(pastes() / "sub");
    TempHome::write(pastes() / "a.png", "a");
    TempHome::write(pastes() / "b.png", "b");
    TempHome::write(pastes() / "sub" / "c.png", "c");
    const auto target = home_.root() / "target.png";
    TempHome::write(target, "t");
    fs::create_symlink(target, pastes() / "link.png");
    fs::create_directory_symlink(pastes() / "sub", pastes() / "dirlink");
    fs::create_symlink(home_.root() / "gone", pastes() / "dangling");
    // Removing a file needs write permission on its folder, not on the file, so this read-only one
    // must still go.
    fs::permissions(pastes() / "b.png", fs::perms::owner_read);
    r = t_.call("clear_paste_images", {{"serverId", nullptr}});
    // The three are a.png, b.png and link.png: a link to a regular file counts, but only the link
    // goes and its target stays. The subfolder, the link to it and the dangling link are left
    // alone.
    EXPECT_EQ(r.text, "3");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(pastes() / "sub" / "c.png"));
    EXPECT_TRUE(fs::is_symlink(pastes() / "dirlink"));
    // is_symlink looks at the link itself; exists would follow it and answer false for a missing
    // target.
    EXPECT_TRUE(fs::is_symlink(pastes() / "dangling"));
    EXPECT_FALSE(fs::exists(pastes() / "a.png"));
}

// Decodes a PNG with libpng's simplified reader.
std::vector<std::uint8_t> decode_png(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(img));
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.data(), 0, nullptr));
    w = img.width;
    h = img.height;
    return out;
}

std::vector<std::string> chunk_names(const std::vector<std::uint8_t>& png) {
    std::vector<std::string> out;
    // Starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte name, the
    // data and a 4-byte CRC, hence the step of 12 + len: IHDR with 13 data bytes at 8 puts the
    // next chunk at 33.
    for (std::size_t pos = 8; pos + 8 <= png.size();) {
        const std::uint32_t len = (png[pos] << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
        out.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        pos += 12 + len;
    }
    return out;
}

TEST(PngEncode, OnePixelRgbaWithOnlyCriticalChunks) {
    const std::vector<std::uint8_t> px{255, 0, 0, 128, 9, 9};  // two extra bytes, ignored
    auto png = encode_png_rgba(px, 1, 1);
    ASSERT_TRUE(png) << png.error().text;
    std::uint32_t w, h;
    EXPECT_EQ(decode_png(*png, w, h), (std::vector<std::uint8_t>{255, 0, 0, 128}));
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
    // IHDR: depth 8, colour type 6, compression 0, filter 0, interlace 0.
    EXPECT_EQ(std::vector<std::uint8_t>(png->begin() + 24, png->begin() + 29),
              (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));
    for (const auto& n : chunk_names(*png)) EXPECT_TRUE(n == "IHDR" || n == "IDAT" || n == "IEND") << n;
    EXPECT_EQ(chunk_names(*png).back(), "IEND");
    // The zlib header declares the fastest level (FLEVEL, the top bits of FLG).
    EXPECT_EQ((*png)[42] >> 6, 0);
}

// The data of the first IDAT chunk: where the zlib stream begins.
std::vector<std::uint8_t> first_idat(const std::vector<std::uint8_t>& png) {
    for (std::size_t pos = 8; pos + 8 <= png.size();) {
        const std::uint32_t len = (png[pos] << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
        if (std::string_view(reinterpret_cast<const char*>(&png[pos + 4]), 4) == "IDAT")
            return {png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len)};
        // Same step as in chunk_names, over length, name, data and CRC.
        pos += 12 + len;
    }
    // Without an IDAT chunk the result is empty, so callers must check the size before indexing.
    return {};
}

// Small images too: a clipboard snippet of 40 x 30 pixels once got the header of a
// shrunken window, 0x58 0x09. The decoder checks every chunk's CRC.
TEST(PngEncode, EveryImageStartsItsZlibStreamWithTheFullWindowFastestHeader) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {40, 30}, {3, 200}, {64, 64}, {256, 256}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::vector<std::uint8_t> px(std::size_t(width) * height * 4);
        // The product is cut to a byte, and since 7 is odd the pattern passes through all 256
        // values before it repeats, alpha included. A swapped channel or shifted row start would
        // show in the comparison.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
        auto png = encode_png_rgba(px, width, height);
        ASSERT_TRUE(png) << png.error().text;
        const auto idat = first_idat(*png);
        ASSERT_GE(idat.size(), 2u);
        // 0x78 means deflate with a 32 KiB window. 0x01 means fastest level and no preset
        // dictionary, and makes 0x7801 = 30721 = 31 x 991, the multiple of 31 that zlib requires.
        EXPECT_EQ(idat[0], 0x78);
        EXPECT_EQ(idat[1], 0x01);
        std::uint32_t w, h;
        EXPECT_EQ(decode_png(*png, w, h), px);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
}

TEST(PngEncode, SizeMismatchAndZeroSize) {
    // A 2 x 2 image needs 16 bytes, so 15 is one short.
    EXPECT_EQ(encode_png_rgba(std::vector<std::uint8_t>(15), 2, 2).error().text, "invalid clipboard image data");
    // Width times height times 4 is beyond 64 bits here; it must still end as a size error.
    EXPECT_EQ(encode_png_rgba({}, 0xFFFFFFFFu, 0xFFFFFFFFu).error().text, "invalid clipboard image data");
    // A zero side needs no bytes, so the buffer is long enough and the refusal comes from the
    // encoding step, with its own prefix.
    EXPECT_EQ(encode_png_rgba({}, 0, 5).error().text.rfind("png encode: ", 0), 0u);
    EXPECT_EQ(encode_png_rgba(std::vector<std::uint8_t>(8), 2, 0).error().text.rfind("png encode: ", 0), 0u);
}

TEST_F(PasteTest, ClipboardImage) {
    // No image: null even with a server id no saved server has, and nothing is made.
    t_.app.read_clipboard_image = [] { return std::optional<ClipboardImage>{}; };
    EXPECT_EQ(t_.call("upload_clipboard_image", {{"serverId", "nope"}}).text, "null");
    EXPECT_FALSE(fs::exists(pastes()));
    // Three bytes where 2 x 2 pixels need 16: the size error reaches the caller through the
    // command unchanged.
    t_.app.read_clipboard_image = [] { return std::optional<ClipboardImage>(ClipboardImage{2, 2, {1, 2, 3}}); };
    EXPECT_EQ(t_.call("upload_clipboard_image").text, "invalid clipboard image data");
    t_.app.read_clipboard_image = [] { return std::optional<ClipboardImage>(ClipboardImage{1, 1, {255, 0, 0, 128}}); };
    auto r = t_.call("upload_clipboard_image", {{"serverId", nullptr}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto path = json::parse(r.text).get<std::string>();
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("paste-\\d{8}-\\d{6}\\.png")));
    const auto bytes = TempHome::read(path);
    std::uint32_t w, h;
    EXPECT_EQ(decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), w, h),
              (std::vector<std::uint8_t>{255, 0, 0, 128}));
    // The last reader still supplies a valid image, so the lookup is reached, and the empty id
    // fails where null meant this machine.
    EXPECT_EQ(t_.call("upload_clipboard_image", {{"serverId", ""}}).text, "server not found");
}

}  // namespace
}  // namespace morvalen::testing
