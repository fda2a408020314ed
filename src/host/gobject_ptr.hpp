// Owners for GLib and WebKit values: each releases its value with the function that
// value's type asks for, on every path.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>

namespace morvalen::host {

template <auto Release>
struct Releaser {
    template <typename T>
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

// A value released by `Release`: Owned<GBytes, g_bytes_unref>.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

inline void release_object(gpointer p) { g_object_unref(p); }
inline void release_memory(gpointer p) { g_free(p); }

// A GObject of ours (a reference we took or were given).
template <typename T>
using GObjectPtr = Owned<T, release_object>;
// Text or memory GLib handed over with g_malloc.
using GText = Owned<gchar, release_memory>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GStrv = Owned<gchar*, g_strfreev>;
inline void release_object_list(GList* l) { g_list_free_full(l, g_object_unref); }
inline void release_text_list(GSList* l) { g_slist_free_full(l, g_free); }
// A list that owns its GObjects, and one that owns its texts.
using GObjectList = Owned<GList, release_object_list>;
using GTextList = Owned<GSList, release_text_list>;

// Cancelled when its owner goes: completions of calls still running then know it.
class Cancellable {
public:
    Cancellable() = default;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { g_cancellable_cancel(c_.get()); }
    GCancellable* get() const { return c_.get(); }

private:
    GObjectPtr<GCancellable> c_{g_cancellable_new()};
};

}  // namespace morvalen::host
