// The recording dot on the window icon.

#include "platform/gtk/recording_dot.hpp"

#include <algorithm>

#include "platform/gtk/app_identity.hpp"
#include "platform/gtk/host_state.hpp"
#include "shell/recording_dot.hpp"

namespace vesk::platform::gtk {

// The caller owns the result and must unref it; null means the copy with an alpha channel could
// not be made.
GdkPixbuf* with_recording_dot(GdkPixbuf* icon) {
    GdkPixbuf* dotted = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    if (!dotted)
        return nullptr;
    // Static because the pixbuf below borrows these bytes without copying them and is given no
    // function to free them.
    static const auto image = shell::recording_dot_image();
    GdkPixbuf* dot = gdk_pixbuf_new_from_data(image.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                              shell::kRecordingDotSize, shell::kRecordingDotSize,
                                              shell::kRecordingDotSize * 4, nullptr, nullptr);
    const int width = gdk_pixbuf_get_width(dotted), height = gdk_pixbuf_get_height(dotted);
    // Half the shorter edge: a 64 by 64 icon gets a 32 pixel dot at (32, 32). The minimum of 1
    // keeps the scale above zero for a one pixel icon.
    const int side = std::max(1, std::min(width, height) / 2);
    const double scale = static_cast<double>(side) / shell::kRecordingDotSize;
    gdk_pixbuf_composite(dot, dotted, width - side, height - side, side, side, width - side,
                         height - side, scale, scale, GDK_INTERP_BILINEAR, 255);
    g_object_unref(dot);
    return dotted;
}

void DesktopHost::set_recording_indicator(bool on) {
    Impl* m = impl_.get();
    run_on_main([m, on] {
        if (!m->window)
            return;
        GList* icons = window_icon_list();
        // When off, the plain icons go to the window as they are, which takes the dot away.
        if (on) {
            for (GList* l = icons; l; l = l->next) {
                GdkPixbuf* plain = GDK_PIXBUF(l->data);
                GdkPixbuf* dotted = with_recording_dot(plain);
                if (dotted) {
                    // The list owns one reference per entry, so the dotted copy takes over the
                    // slot and the plain icon is released here. If the copy failed, the plain icon
                    // stays.
                    l->data = dotted;
                    g_object_unref(plain);
                }
            }
        }
        if (icons)
            gtk_window_set_icon_list(m->window, icons);
        // The window holds its own references by now, so the list and its references can go.
        g_list_free_full(icons, g_object_unref);
    });
}

}  // namespace vesk::platform::gtk
