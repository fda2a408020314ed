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

}  // namespace morvalen::host
