/*
 * Requests embedded web files by path and checks status, type and body, then tries the extension
 * lookup, the decompressor on bad data and the drawn window icon. The expected body sizes come
 * from the embedded list itself, so the checks follow whatever the build packed in. The test of
 * the page's exact markup applies only to a build that includes the UI.
 */
#include <gtest/gtest.h>

#include "host/assets.hpp"
#include "host/icon.hpp"

namespace morvalen::host {
namespace {

TEST(Assets, EntryPageIsServedForItsPathAndTheRoot) {
    for (const char* path : {"/index.html", "/"}) {
        const AssetResponse r = serve_asset(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.mime, "text/html") << path;
        EXPECT_TRUE(r.body.starts_with("<!doctype html>")) << path;
        EXPECT_NE(r.body.find("<div id=\"root\"></div>"), std::string::npos) << path;
    }
}

TEST(Assets, EntryPageOfTheUiBuildKeepsItsDarkPreHydrationStyle) {
    const std::string page = serve_asset("/index.html").body;
    // A page that names nothing under /assets/ has no UI bundle behind it, so the markup below
    // cannot be expected; the skip also leaves the test.
    if (page.find("/assets/") == std::string::npos) GTEST_SKIP() << "built without the UI";
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\" style=\"background: #0d1117\">"));
    EXPECT_NE(page.find("/* Pre-hydration: keep the window dark so startup never flashes white. */"),
              std::string::npos);
    EXPECT_NE(page.find("html, body, #root { margin: 0; height: 100%; background: #0d1117; }"), std::string::npos);
    EXPECT_NE(page.find("<script type=\"module\" crossorigin src=\"/assets/index-"), std::string::npos);
    EXPECT_NE(page.find("<body>\n    <div id=\"root\"></div>\n  </body>"), std::string::npos);
}

TEST(Assets, EveryEmbeddedFileDecompressesToItsSizeWithAScriptOrStyleType) {
    // Without this, an empty list would pass the per-file checks by never running them.
    ASSERT_FALSE(embedded_assets().empty());
    bool script = false;
    for (const auto& a : embedded_assets()) {
        const AssetResponse r = serve_asset(a.path);
        EXPECT_EQ(r.status, 200) << a.path;
        // a.size is the length after decompression, so a truncated result shows up here.
        EXPECT_EQ(r.body.size(), a.size) << a.path;
        if (a.path.ends_with(".js")) {
            script = true;
            EXPECT_EQ(r.mime, "text/javascript");
        }
    }
    EXPECT_TRUE(script);
}

TEST(Assets, UnknownPathsAre404) {
    // Paths match exactly: case, the leading slash and a trailing slash all count, and a ".."
    // segment is not resolved to the page it would reach.
    for (const char* path :
         {"/nope.js", "/assets/", "/index.html/", "index.html", "/INDEX.HTML", "/assets/../index.html"})
        EXPECT_EQ(serve_asset(path).status, 404) << path;
}

TEST(Assets, MimeTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-x.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"},
        {"/assets/f-latin-400-normal-x.woff2", "font/woff2"},
        {"/assets/f.woff", "font/woff"},
        {"/vite.svg", "image/svg+xml"},
        {"/blob.bin", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(Assets, CorruptDataIsNotServedAsAFile) {
    static const unsigned char junk[] = {1, 2, 3, 4};
    // Four bytes that claim to unpack to 100 must give no result at all, not a short body.
    const EmbeddedAsset bad{"/bad.js", junk, 100};
    EXPECT_FALSE(decompress_asset(bad));
}

TEST(Icon, WindowIconIs32SquareRgbaWithTransparentCornersAndAnOpaqueBody) {
    const auto px = icon_rgba(32);
    // 32 * 32 pixels of 4 bytes make 4096; the assertion stops the test before the indexing below
    // could run past a smaller buffer.
    ASSERT_EQ(px.size(), 4096u);
    // Alpha is the fourth byte of a pixel: (16, 2) is at (2 * 32 + 16) * 4 + 3 = 323.
    auto alpha = [&](int x, int y) { return px[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 2), 255);
    // Blue top left, violet bottom right.
    const auto* tl = &px[(3 * 32 + 3) * 4];
    const auto* br = &px[(28 * 32 + 28) * 4];
    // Only the balance of channels is compared, not exact colours: blue exceeds red at the top
    // left, and red grows towards the bottom right.
    EXPECT_GT(tl[2], tl[0]);
    EXPECT_GT(br[0], tl[0]);
}

}  // namespace
}  // namespace morvalen::host
