#pragma once

// The window icon while a take is being written: each size of the program's icon with
// the recording dot over its lower right quarter, where a taskbar shows badges.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vesk::platform::gtk {

// A new pixbuf: `icon` with the dot; `icon` itself is left as it is.
GdkPixbuf* with_recording_dot(GdkPixbuf* icon);

}  // namespace vesk::platform::gtk
