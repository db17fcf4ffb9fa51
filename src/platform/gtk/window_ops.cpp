// The operations on the window that commands ask for, each carried to the main
// thread and awaited there.

#include <optional>

#include "base/saturating.hpp"
#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

// Each operation captures the plain Impl pointer, and its lambda runs on the main thread because
// GTK may be called only from there. Success means the request was made; the window manager may
// carry it out later or not at all.
base::Result<void> DesktopHost::minimize() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        gtk_window_iconify(m->window);
        return {};
    });
}

// The state is read and changed in one main thread task, so no other main thread work comes
// between the two.
base::Result<void> DesktopHost::toggle_maximize() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        if (gtk_window_is_maximized(m->window)) {
            gtk_window_unmaximize(m->window);
        } else {
            gtk_window_maximize(m->window);
        }
        return {};
    });
}

// Success does not mean that the window has gone: the close handler may still hold it open, and
// the caller is not told so here.
base::Result<void> DesktopHost::close() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        gtk_window_close(m->window);  // passes through the close policy
        return {};
    });
}

base::Result<bool> DesktopHost::is_maximized() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<bool> {
        // GTK answers with an integer gboolean, turned into a real bool for the result.
        return static_cast<bool>(gtk_window_is_maximized(m->window));
    });
}

// Hands the move over to the window manager, which needs the press that began it: its button, its
// place on the screen and its time. With no press on record the call fails and nothing moves.
base::Result<void> DesktopHost::start_dragging() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        if (!m->last_press)
            return base::fail("No pointer press to move the window from");
        // Root coordinates are relative to the screen, not the window, as the move call expects.
        gdouble x = 0, y = 0;
        gdk_event_get_root_coords(m->last_press, &x, &y);
        gtk_window_begin_move_drag(m->window, 1, static_cast<gint>(x), static_cast<gint>(y),
                                   gdk_event_get_time(m->last_press));
        return {};
    });
}

// GTK counts in logical pixels and callers get physical ones: 1380 by 880 at scale 2 gives 2760 by
// 1760. set_inner_size_physical() does the reverse.
base::Result<shell::WindowSize> DesktopHost::inner_size() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<shell::WindowSize> {
        int w = 0, h = 0;
        gtk_window_get_size(m->window, &w, &h);
        const double s = m->scale();
        // The product is a double; the saturating cast keeps a value beyond the target type at its
        // limit, where a plain cast would be undefined.
        return shell::WindowSize{base::saturating_cast<std::uint32_t>(w * s),
                                 base::saturating_cast<std::uint32_t>(h * s)};
    });
}

base::Result<double> DesktopHost::scale_factor() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<double> { return m->scale(); });
}

// Scales the page's content only; the window keeps its size. The factor goes to WebKit as given,
// with no range check here.
base::Result<void> DesktopHost::set_zoom(double factor) {
    Impl* m = impl_.get();
    return on_main([m, factor]() -> base::Result<void> {
        webkit_web_view_set_zoom_level(m->view, factor);
        return {};
    });
}

// Answers from the host's own flag and does not ask GTK.
base::Result<bool> DesktopHost::is_fullscreen() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<bool> { return m->fullscreen; });
}

// Only asks for the change and leaves the flag alone, so is_fullscreen() may still give the old
// answer right after this returns.
base::Result<void> DesktopHost::set_fullscreen(bool on) {
    Impl* m = impl_.get();
    return on_main([m, on]() -> base::Result<void> {
        on ? gtk_window_fullscreen(m->window) : gtk_window_unfullscreen(m->window);
        return {};
    });
}

// Unlike toggle_maximize(), this can be repeated without maximizing the window again.
base::Result<void> DesktopHost::unmaximize() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<void> {
        gtk_window_unmaximize(m->window);
        return {};
    });
}

// Physical pixels, signed because a window can lie left of or above the screen's origin: -100 at
// scale 2 gives -200.
base::Result<shell::WindowPosition> DesktopHost::outer_position() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<shell::WindowPosition> {
        int x = 0, y = 0;
        gtk_window_get_position(m->window, &x, &y);
        const double s = m->scale();
        return shell::WindowPosition{base::saturating_cast<std::int32_t>(x * s),
                                     base::saturating_cast<std::int32_t>(y * s)};
    });
}

// An empty optional is a success, not a failure: the window has no GDK window yet, or no monitor
// was found for it.
base::Result<std::optional<shell::WindowSize>> DesktopHost::current_monitor_size() {
    Impl* m = impl_.get();
    return on_main([m]() -> base::Result<std::optional<shell::WindowSize>> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m->window));
        if (!gdk)
            return std::optional<shell::WindowSize>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
        if (!monitor)
            return std::optional<shell::WindowSize>();
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);
        // The monitor's own whole-number scale, not the host's scale() used by the other sizes
        // here: 1920 by 1080 at 2 gives 3840 by 2160.
        const int s = gdk_monitor_get_scale_factor(monitor);
        return std::optional<shell::WindowSize>(
            shell::WindowSize{base::saturating_cast<std::uint32_t>(r.width * s),
                              base::saturating_cast<std::uint32_t>(r.height * s)});
    });
}

// Logical pixels, passed on without the scale.
base::Result<void> DesktopHost::set_min_inner_size(double width, double height) {
    Impl* m = impl_.get();
    return on_main([m, width, height]() -> base::Result<void> {
        m->apply_min_size(width, height);
        return {};
    });
}

// Takes logical pixels, so no scale is applied; for physical ones use set_inner_size_physical().
base::Result<void> DesktopHost::set_inner_size(double width, double height) {
    Impl* m = impl_.get();
    return on_main([m, width, height]() -> base::Result<void> {
        gtk_window_resize(m->window, base::saturating_cast<gint>(width),
                          base::saturating_cast<gint>(height));
        return {};
    });
}

base::Result<void> DesktopHost::set_inner_size_physical(shell::WindowSize size) {
    Impl* m = impl_.get();
    return on_main([m, size]() -> base::Result<void> {
        // Read on the main thread at the moment of the resize, so the division uses the current
        // scale: 2760 at scale 2 asks for 1380.
        const double s = m->scale();
        gtk_window_resize(m->window, base::saturating_cast<gint>(size.width / s),
                          base::saturating_cast<gint>(size.height / s));
        return {};
    });
}

// The reverse of outer_position(): physical pixels come in and are divided by the scale before GTK
// sees them.
base::Result<void> DesktopHost::set_outer_position(shell::WindowPosition position) {
    Impl* m = impl_.get();
    return on_main([m, position]() -> base::Result<void> {
        const double s = m->scale();
        gtk_window_move(m->window, base::saturating_cast<gint>(position.x / s),
                        base::saturating_cast<gint>(position.y / s));
        return {};
    });
}

// A hint to the window manager, which may ignore it.
base::Result<void> DesktopHost::set_always_on_top(bool on) {
    Impl* m = impl_.get();
    return on_main([m, on]() -> base::Result<void> {
        gtk_window_set_keep_above(m->window, on);
        return {};
    });
}

}  // namespace vesk::platform::gtk
