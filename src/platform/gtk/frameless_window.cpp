// The frameless window: resizing from its edges, its state, the close request,
// and the reports of its size and focus to the page.

#include "base/saturating.hpp"
#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

// The event belongs to GTK and lasts only for this call, so a copy is kept. Every press is
// recorded, before the edge test, because start_drag needs the latest one.
gboolean DesktopHost::Impl::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (m->last_press)
        gdk_event_free(m->last_press);
    m->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    if (event->button != 1 || m->maximized || m->fullscreen)
        return FALSE;
    int w = 0, h = 0;
    gtk_window_get_size(m->window, &w, &h);
    // With kEdge at 6 and a width of 800, x below 6 is the left edge and x from 794 up is the
    // right.
    const bool left = event->x < kEdge, right = event->x >= w - kEdge;
    const bool top = event->y < kEdge, bottom = event->y >= h - kEdge;
    if (!(left || right || top || bottom))
        return FALSE;
    // Corners are two edges at once: (3, 2) gives north-west. If a tiny window makes opposite
    // edges overlap, top and left win.
    GdkWindowEdge edge = top      ? (left    ? GDK_WINDOW_EDGE_NORTH_WEST
                                     : right ? GDK_WINDOW_EDGE_NORTH_EAST
                                             : GDK_WINDOW_EDGE_NORTH)
                         : bottom ? (left    ? GDK_WINDOW_EDGE_SOUTH_WEST
                                     : right ? GDK_WINDOW_EDGE_SOUTH_EAST
                                             : GDK_WINDOW_EDGE_SOUTH)
                         : left   ? GDK_WINDOW_EDGE_WEST
                                  : GDK_WINDOW_EDGE_EAST;
    gtk_window_begin_resize_drag(m->window, edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    // TRUE stops the press here, so it acts only as a resize.
    return TRUE;
}

// new_window_state is the full set of flags, not the change, so both fields can be overwritten
// each time.
gboolean DesktopHost::Impl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    m->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    m->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

// Both paths return TRUE, which stops GTK from destroying the window by default. Without a veto
// from keep_open, closing goes through request_exit.
gboolean DesktopHost::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (m->keep_open && m->keep_open())
        return TRUE;
    m->self.request_exit(0);
    return TRUE;
}

gboolean DesktopHost::Impl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<Impl*>(data)->schedule_resized();
    return FALSE;
}

// A new scale changes the physical size even when the logical size stays the same.
void DesktopHost::Impl::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
    static_cast<Impl*>(data)->schedule_resized();
}

// Reports only the size the window has when the loop has nothing else to do, so a
// burst of configure events gives one event with the latest size.
void DesktopHost::Impl::schedule_resized() {
    // The waiting idle reads the size when it runs, so it covers this request too.
    if (resize_source)
        return;
    resize_source = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* m = static_cast<Impl*>(data);
            // Cleared before the report, so a change during it can schedule another and the
            // destructor doesn't remove a finished source.
            m->resize_source = 0;
            int w = 0, h = 0;
            gtk_window_get_size(m->window, &w, &h);
            const double s = m->scale();
            const std::pair size{base::saturating_cast<std::uint32_t>(w * s),
                                 base::saturating_cast<std::uint32_t>(h * s)};
            // Compared in physical pixels: 800 by 600 at scale 2 is 1600 by 1200. The optional
            // starts empty, so the first size is always reported.
            if (m->reported_size != size) {
                m->reported_size = size;
                m->self.emit(kResizedEvent, resized_payload(size.first, size.second));
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean DesktopHost::Impl::on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    const bool focused = event->in != 0;
    // Repeated signals with the same state are dropped; the first passes because nothing has been
    // reported yet.
    if (m->reported_focus != focused) {
        m->reported_focus = focused;
        m->self.emit(kFocusEvent, focus_payload(focused));
    }
    return FALSE;
}

void DesktopHost::Impl::apply_min_size(double width, double height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(width);
    hints.min_height = static_cast<gint>(height);
    // The flag makes only the minimum fields count; the zeros in the others are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

}  // namespace vesk::platform::gtk
