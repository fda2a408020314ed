// Loaded by WebKit into the page's web process (the host names its folder); touches
// nothing of the page itself.
#include <webkit2/webkit-web-extension.h>

#include "host/engine_memory.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    morvalen::host::hold_freed_engine_memory();
}
