// Values for the page: strings and dictionaries as GVariants, and the list a call into
// the page takes as its arguments.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace morvalen::host {

// A string value for the page; text that is not UTF-8 has its faults replaced.
GVariant* text_variant(const std::string& text);
// A dictionary of the page's values (it takes the values' floating references).
GVariant* vardict(std::initializer_list<std::pair<std::string_view, GVariant*>> members);

// A list for a function run in the page, handed over as its arguments rather than as
// text of a script: the page then parses no script source of the size of the list, and
// its strings are copied once instead of being read as literals. The function sees the
// items as `items[0]` … and their number as `count` (bridge::kItems, bridge::kCount).
class PageList {
public:
    PageList() { g_variant_builder_init(&items_, G_VARIANT_TYPE_VARDICT); }
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;
    ~PageList() {
        if (!sent_) g_variant_builder_clear(&items_);
    }

    void add(GVariant* item) { g_variant_builder_add(&items_, "{sv}", std::to_string(count_++).c_str(), item); }
    std::size_t size() const { return count_; }

    void send(WebKitWebView* view, std::string_view body, GCancellable* cancellable, GAsyncReadyCallback done,
              gpointer data);

private:
    GVariantBuilder items_;
    std::size_t count_ = 0;
    bool sent_ = false;
};

}  // namespace morvalen::host
