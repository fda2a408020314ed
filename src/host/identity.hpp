// The application's identity and the fixed options of its one window.
#pragma once

#include <string_view>

#include "version.hpp"  // kVersion

namespace morvalen::host {

inline constexpr std::string_view kProductName = "Morvalen";
inline constexpr std::string_view kAppIdentifier = "com.kestrade.morvalen";
inline constexpr std::string_view kPackageName = "morvalen";

// The page's origin: one custom scheme and host, served from the embedded assets.
inline constexpr std::string_view kScheme = "morvalen";
inline constexpr std::string_view kOrigin = "morvalen://app";
inline constexpr std::string_view kEntryUrl = "morvalen://app/index.html";

// Whether a URL is of our origin: "morvalen://app/" and a path.
inline bool is_our_uri(const char* uri) {
    if (!uri) return false;
    const std::string_view u(uri);
    return u.starts_with(kOrigin) && u.size() > kOrigin.size() && u[kOrigin.size()] == '/';
}

struct WindowOptions {
    std::string_view label;
    std::string_view title;
    int width, height;          // inner size, logical pixels
    int min_width, min_height;  // no maximum
    bool resizable;
    // #0d1117: the window and the web view until the page paints.
    unsigned char bg_red, bg_green, bg_blue;
};

inline constexpr WindowOptions kMainWindow{"main", "Morvalen", 1200, 780, 820, 520, true, 13, 17, 23};

}  // namespace morvalen::host
