// Whether the page can still hear events: it runs once it has called us, and is gone
// when its web process ends or a new load replaces it. A question that waits for the
// page (the close policy's) is not asked of a page that is gone.

#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

void DesktopHost::Impl::watch_page() {
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
            static_cast<Impl*>(data)->page_running = false;
        }),
        this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_STARTED)
                             static_cast<Impl*>(data)->page_running = false;
                     }),
                     this);
}

bool DesktopHost::page_alive() const {
    return impl_->page_running.load();
}

}  // namespace vesk::platform::gtk
