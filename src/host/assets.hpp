// The embedded web assets: the UI build, Brotli-compressed, keyed by URL path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvalen::host {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-abc.js"
    std::span<const unsigned char> brotli;
    std::size_t size;  // uncompressed
};

// Generated at build time (tools/embed_assets.cpp).
std::span<const EmbeddedAsset> embedded_assets();

const EmbeddedAsset* find_asset(std::string_view path);
// The uncompressed bytes; none when the data is corrupt.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);
// MIME type by extension.
std::string_view mime_type_for(std::string_view path);

// The content-security policy every response carries: scripts, styles, images and
// connections from our own origin only, fonts from it and from data: URIs.
extern const std::string_view kContentSecurityPolicy;

struct AssetResponse {
    int status = 200;  // 200, 404, or 500 when an entry does not decompress
    std::string mime;
    std::string body;
};
// The answer for a request path of our origin (the query and fragment already removed).
AssetResponse serve_asset(std::string_view path);

}  // namespace morvalen::host
