/*
 * Builds the GVariants that carry text and dictionaries into the page, and passes a finished list
 * to an asynchronous JavaScript call as its arguments.
 */
#include "host/page_list.hpp"

#include "host/bridge_protocol.hpp"

namespace morvalen::host {

GVariant* text_variant(const std::string& text) {
    // Validation with an explicit length also fails on an embedded NUL, which would otherwise cut
    // the text short at c_str().
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

GVariant* vardict(std::initializer_list<std::pair<std::string_view, GVariant*>> members) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : members) g_variant_builder_add(&b, "{sv}", std::string(key).c_str(), value);
    return g_variant_builder_end(&b);
}

void PageList::send(WebKitWebView* view, std::string_view body, GCancellable* cancellable, GAsyncReadyCallback done,
                    gpointer data) {
    // Ending the builder below consumes its contents, so the destructor must skip its own clearing
    // and a list can be sent only once.
    sent_ = true;
    GVariant* args = vardict({{bridge::kItems, g_variant_builder_end(&items_)},
                              {bridge::kCount, g_variant_new_uint32(static_cast<guint32>(count_))}});
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), args, nullptr,
                                                   nullptr, cancellable, done, data);
}

}  // namespace morvalen::host
