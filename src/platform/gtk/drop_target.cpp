// The drop target: files and folders dragged onto the view reach the page with
// their full paths (enter, over, drop, leave).

#include "base/saturating.hpp"
#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

namespace {

// Interning gives the same atom for the same text, so callers can compare atoms directly.
GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// The list holds atoms packed into pointers and belongs to the context, so it isn't freed here.
bool offers_uris(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom())
            return true;
    }
    return false;
}

// Copy wins whenever the source permits it: a drag that allows copy and move but suggests move is
// still answered with copy.
GdkDragAction copy_or_suggested(GdkDragContext* context) {
    if (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY)
        return GDK_ACTION_COPY;
    return gdk_drag_context_get_suggested_action(context);
}

}  // namespace

// Turns widget coordinates into device pixels: at scale 2, (100, 50) becomes (200, 100).
PhysicalPoint DesktopHost::Impl::physical(gint x, gint y) const {
    const double s = scale();
    return {base::round_saturating<std::int32_t>(x * s),
            base::round_saturating<std::int32_t>(y * s)};
}

void DesktopHost::Impl::emit_drop(DropStage stage, const std::vector<std::string>& paths) {
    self.emit(kDropEvent, drop_payload(stage, paths, incoming.at));
}

// The pending leave must be removed before the reset clears its id, or it would fire later against
// another drag's state.
void DesktopHost::Impl::forget_incoming() {
    if (incoming.leave_source)
        g_source_remove(incoming.leave_source);
    incoming = Incoming{};
}

// The same drag keeps its flags between signals; another context starts from a clean state.
void DesktopHost::Impl::track(GdkDragContext* context) {
    if (incoming.context == context)
        return;
    forget_incoming();
    incoming.context = context;
}

// The reference keeps the context alive until its answer comes, so its address can't be reused by
// another drag and matched by mistake.
void DesktopHost::Impl::ask_data(GtkWidget* widget, GdkDragContext* context, Wanted wanted,
                                 guint time) {
    // Queued first: a drag from this program may answer inside the call.
    requests.push_back({GDK_DRAG_CONTEXT(g_object_ref(context)), wanted});
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
}

gboolean DesktopHost::Impl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x,
                                           gint y, guint time, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (!offers_uris(context))
        return FALSE;  // WebKit's own drags inside the page
    // Read before track, which makes the contexts equal.
    const bool fresh = m->incoming.context != context;
    m->track(context);
    if (m->incoming.leave_source) {  // back inside before the leave was reported
        g_source_remove(m->incoming.leave_source);
        m->incoming.leave_source = 0;
    }
    m->incoming.at = m->physical(x, y);
    // The first motion only asks for the data. The page hears of "over" once the answer has
    // produced its enter.
    if (fresh) {
        m->ask_data(widget, context, Wanted::enter, time);
    } else if (m->incoming.entered) {
        m->emit_drop(DropStage::over);
    }
    // Action 0 tells the source that a drop isn't accepted here. Until the first answer arrives,
    // refused is still false and the drag is offered an action.
    gdk_drag_status(context, m->incoming.refused ? GdkDragAction(0) : copy_or_suggested(context),
                    time);
    return TRUE;
}

gboolean DesktopHost::Impl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                         guint time, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (!offers_uris(context))
        return FALSE;
    m->track(context);
    if (m->incoming.leave_source) {  // the toolkit leaves just before it drops
        g_source_remove(m->incoming.leave_source);
        m->incoming.leave_source = 0;
    }
    // Set before asking, since the answer may come inside the call, and a late enter answer checks
    // this flag.
    m->incoming.dropping = true;
    m->incoming.at = m->physical(x, y);
    // The paths from the enter request aren't kept, so the drop asks again.
    m->ask_data(widget, context, Wanted::drop, time);
    return TRUE;
}

void DesktopHost::Impl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint,
                                              gint, GtkSelectionData* selection, guint, guint time,
                                              gpointer data) {
    auto* m = static_cast<Impl*>(data);
    // Answers are matched to the oldest request; one that doesn't match passes on to the other
    // handlers.
    if (m->requests.empty() || m->requests.front().context != context)
        return;  // WebKit asked
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const Wanted wanted = m->requests.front().wanted;
    g_object_unref(m->requests.front().context);
    m->requests.pop_front();
    // The request is already off the queue by now, so an answer for a finished drag doesn't hold
    // up the next one.
    if (m->incoming.context != context)
        return;  // a drag already over
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    // A failed transfer has no bytes or a negative length, and counts as a list without paths.
    const auto paths = bytes && length > 0 ? paths_from_uri_list(std::string_view(
                           reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)))
                                           : std::vector<std::string>();
    if (wanted == Wanted::enter) {
        if (m->incoming.dropping)
            return;  // the drop's own answer follows
        if (paths.empty()) {
            m->incoming.refused = true;
        } else {
            m->incoming.entered = true;
            m->emit_drop(DropStage::enter, paths);
        }
        return;
    }
    // A drop without usable paths still closes an enter the page has seen, by sending a leave.
    if (!paths.empty()) {
        m->emit_drop(DropStage::drop, paths);
    } else if (m->incoming.entered) {
        m->emit_drop(DropStage::leave);
    }
    // The FALSE means the source isn't asked to delete its files. The state is forgotten last
    // because emit_drop reads the position from it.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    m->forget_incoming();
}

void DesktopHost::Impl::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint,
                                      gpointer data) {
    auto* m = static_cast<Impl*>(data);
    if (m->incoming.context != context)
        return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (m->incoming.dropping || m->incoming.leave_source)
        return;
    // Reported a turn later: a drop that follows at once is no leave.
    m->incoming.leave_source = g_idle_add(
        [](gpointer d) -> gboolean {
            auto* x = static_cast<Impl*>(d);
            // Cleared first so that forget_incoming doesn't remove the source that is running; the
            // return value ends it.
            x->incoming.leave_source = 0;
            if (!x->incoming.dropping) {
                if (x->incoming.entered)
                    x->emit_drop(DropStage::leave);
                x->forget_incoming();
            }
            return G_SOURCE_REMOVE;
        },
        m);
}

}  // namespace vesk::platform::gtk
