/*
 * Looks up embedded web assets by URL path, unpacks them with Brotli and gives them a MIME type.
 * serve_asset runs these steps in order and turns a failure into a status: 404 when no entry
 * matches, 500 when one does not decompress. Assets are decompressed afresh on each request;
 * nothing is cached.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace morvalen::host {

const EmbeddedAsset* find_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    // Paths must match exactly, including case and the leading slash.
    for (const auto& a : embedded_assets())
        if (a.path == path) return &a;
    return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. Output that
    // would exceed asset.size fails in the decoder, and shorter output fails the comparison.
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.size)
        return std::nullopt;
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    struct Entry {
        std::string_view ext, mime;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".woff", "font/woff"},       {".ttf", "font/ttf"},          {".txt", "text/plain"},
        {".map", "application/json"}, {".wasm", "application/wasm"},
    };
    // The dot is part of each suffix, so the order does not matter: a .json path does not end in
    // .js.
    for (const auto& t : kTypes)
        if (path.ends_with(t.ext)) return t.mime;
    return "application/octet-stream";
}

const std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data: blob:; connect-src 'self'; media-src 'self'; worker-src 'self'; object-src 'none'; "
    "frame-src 'none'; child-src 'none'; base-uri 'none'; form-action 'none'";

AssetResponse serve_asset(std::string_view path) {
    const EmbeddedAsset* asset = find_asset(path);
    if (!asset) return {404, "text/plain", "not found"};
    auto body = decompress_asset(*asset);
    if (!body) return {500, "text/plain", "corrupt asset"};
    // Takes the type from the entry's path, not the request's: "/" has no extension, but the entry
    // it finds is /index.html and gives text/html.
    return {200, std::string(mime_type_for(asset->path)), std::move(*body)};
}

}  // namespace morvalen::host
