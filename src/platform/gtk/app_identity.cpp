/*
 * Gives GTK windows their identity: a program class taken from the app id, and an icon list
 * decoded from PNG data in memory. An image that fails to decode is logged and skipped.
 */
#include "platform/gtk/app_identity.hpp"

#include <string>

#include <gtk/gtk.h>

#include "base/diagnostics.hpp"
#include "platform/gtk/window_icons.hpp"

namespace vesk::platform::gtk {

void set_program_class() {
    // A string_view need not end in a null character, so GDK gets a std::string copy.
    gdk_set_program_class(std::string(kAppId).c_str());
}

GList* window_icon_list() {
    GList* list = nullptr;
    for (const IconImage& image : window_icon_images()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            break;
        GError* error = nullptr;
        if (gdk_pixbuf_loader_write(loader, image.png, image.length, &error)
            && gdk_pixbuf_loader_close(loader, &error)) {
            // The loader owns the pixbuf; the extra reference keeps it alive once the loader is
            // released.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                list = g_list_append(list, g_object_ref(pixbuf));
        } else {
            // An icon is cosmetic: the window opens without it.
            base::diag("cannot read the window icon: ", error ? error->message : "no image");
            g_clear_error(&error);
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    return list;
}

void set_window_icons(GtkWindow* window) {
    GList* list = window_icon_list();
    if (list) {
        gtk_window_set_icon_list(window, list);
        // The window holds its own references, so the list and the ones taken for it are given up
        // here.
        g_list_free_full(list, g_object_unref);
    }
}

}  // namespace vesk::platform::gtk
