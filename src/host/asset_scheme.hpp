// The asset scheme: the page's origin answers from the embedded assets, each response
// with the same headers.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvalen::host {

struct Header {
    std::string name;
    std::string value;
};
// The headers of every response of our origin: its content-security policy among them.
std::vector<Header> asset_headers(std::string_view mime);
// The reason phrase of the statuses the scheme answers with.
std::string_view status_reason(int status);

// Registers the scheme on the context, secure and open to CORS from our origin.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace morvalen::host
