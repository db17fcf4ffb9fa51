#pragma once

// How the desktop recognises the window as this program: the window class that the
// desktop entry's StartupWMClass names, and the window's icon list.

#include <string_view>

typedef struct _GtkWindow GtkWindow;
typedef struct _GList GList;

namespace vesk::platform::gtk {

// The desktop entry's name without ".desktop", and the window class.
inline constexpr std::string_view kAppId = "local.brimloft.rururazer";

// Before the first window exists.
void set_program_class();

// Every size of the compiled-in icon; the window manager picks the one it needs.
void set_window_icons(GtkWindow* window);

// The compiled-in icon as a new list of new pixbuf references, smallest first; an
// image that cannot be read is left out.
GList* window_icon_list();

}  // namespace vesk::platform::gtk
