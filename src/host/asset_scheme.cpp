/*
 * Answers the web view's requests for the custom scheme from the embedded assets. Registration
 * ties the request handler to a WebKit context and marks the scheme secure and CORS-enabled. For
 * each request the handler gets a status, MIME type and body from serve_asset, wraps the body in a
 * memory stream and finishes the request with the shared set of headers.
 */
#include "host/asset_scheme.hpp"

#include <libsoup/soup.h>

#include "host/assets.hpp"
#include "host/gobject_ptr.hpp"
#include "host/identity.hpp"

namespace morvalen::host {
namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A URI that is_our_uri rejects gets a plain 404 without an asset lookup, but still carries
    // the common headers.
    const AssetResponse r = is_our_uri(uri) ? serve_asset(webkit_uri_scheme_request_get_path(request))
                                            : AssetResponse{404, "text/plain", "not found"};
    // g_bytes_new copies the body, so WebKit can go on reading the stream after r is gone.
    const GBytesPtr bytes(g_bytes_new(r.body.data(), r.body.size()));
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
    // The std::string supplies the terminating zero that a string_view does not promise, and it
    // lives until the call returns.
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status),
                                          std::string(status_reason(r.status)).c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), r.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& h : asset_headers(r.mime)) {
        if (h.name == "Content-Type") soup_message_headers_set_content_type(headers, h.value.c_str(), nullptr);
        else soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::vector<Header> asset_headers(std::string_view mime) {
    return {
        {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-cache"},
        {"Access-Control-Allow-Origin", std::string(kOrigin)},
        {"Content-Type", std::string(mime)},
    };
}

std::string_view status_reason(int status) {
    // Any status other than 200 and 404 gets the last phrase, which covers the 500 of serve_asset.
    return status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Error";
}

void register_asset_scheme(WebKitWebContext* context) {
    // data() passes no length, so kScheme must view zero-terminated text.
    webkit_web_context_register_uri_scheme(context, kScheme.data(), on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
}

}  // namespace morvalen::host
