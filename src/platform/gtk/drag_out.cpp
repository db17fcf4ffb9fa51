// Drag-out: files dragged out of the window with the drag icon, and the drag's end
// posted on the page's channel.

#include <string>
#include <vector>

#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

void DesktopHost::Impl::on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection,
                                         guint, guint, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    std::vector<gchar*> uris;
    for (auto& u : m->drag_uris)
        uris.push_back(const_cast<gchar*>(u.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
}

void DesktopHost::Impl::post_drag_end(const std::optional<std::string>& channel, bool dropped) {
    if (channel)
        self.emit(channel_event(*channel), drag_end_payload(dropped));
}

bool DesktopHost::Impl::button_held() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view)));
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk || !device)
        return true;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk, device, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

gboolean DesktopHost::Impl::on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult,
                                           gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (m->drag_out && m->drag_out->context == context)
        m->drag_out->failed = true;
    return FALSE;  // the toolkit's own animation back to the start
}

void DesktopHost::Impl::on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (!m->drag_out || m->drag_out->context != context)
        return;  // one already reported
    DragOut ended = std::move(*m->drag_out);
    m->drag_out.reset();
    // The context alone reports success for a drop nothing took; the failure signal tells.
    m->post_drag_end(ended.channel, !ended.failed && gdk_drag_drop_succeeded(context));
}

base::Result<void> DesktopHost::start_drag(const std::vector<std::string>& paths,
                                           const std::string& icon_path,
                                           const std::optional<std::string>& channel) {
    Impl* m = impl_.get();
    return on_main([m, paths, icon_path, channel]() -> base::Result<void> {
        std::vector<std::string> uris;
        for (const auto& p : paths) {
            gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
            if (!uri) {
                m->post_drag_end(channel, false);
                return base::fail("Not a local file: " + p);
            }
            uris.emplace_back(uri);
            g_free(uri);
        }
        if (!m->button_held()) {
            // Let go before the call came: a drag now would follow the pointer with no
            // button down until the next click. It ends here, unstarted.
            m->post_drag_end(channel, false);
            return {};
        }
        m->drag_uris = std::move(uris);
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        GdkDragContext* drag = gtk_drag_begin_with_coordinates(
            GTK_WIDGET(m->window), targets, GDK_ACTION_COPY, 1, m->last_press, -1, -1);
        gtk_target_list_unref(targets);
        if (!drag) {
            m->post_drag_end(channel, false);
            return base::fail("The drag could not start");
        }
        // A drag still under way (the toolkit lets only one run) is over for the page now.
        if (m->drag_out)
            m->post_drag_end(m->drag_out->channel, false);
        m->drag_out = Impl::DragOut{drag, channel, false};
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path.c_str(), nullptr)) {
            gtk_drag_set_icon_pixbuf(drag, icon, 0, 0);
            g_object_unref(icon);
        }
        return {};
    });
}

}  // namespace vesk::platform::gtk
