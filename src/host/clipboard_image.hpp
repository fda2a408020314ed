// The clipboard image as the back end takes it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>

#include "base/app.hpp"

namespace morvalen::host {

// 8-bit RGBA rows without padding (opaque when the image has no alpha); none for
// an image GTK did not give as 8-bit RGB.
std::optional<ClipboardImage> image_of_pixbuf(GdkPixbuf* pixbuf);

}  // namespace morvalen::host
