// The native file dialogs, answered on the main loop without a nested loop.

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/host_state.hpp"

namespace vesk::platform::gtk {

namespace {

// Allocated by the calling thread, which keeps only the future. The response handler fulfils the
// promise and then deletes the job, so nothing else may use the pointer once the dialog is shown.
struct DialogJob {
    GtkFileChooserNative* dialog = nullptr;
    std::promise<std::vector<std::string>> done;
};

// Extensions come without a dot: "png" becomes the pattern "*.png". The chooser takes over each
// new filter's floating reference, so none is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<shell::FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Collects the chosen files when the dialog answers, on the main loop (no nested loop).
void connect_response(GtkFileChooserNative* dialog, DialogJob* job) {
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. Its state therefore travels through the data pointer.
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* j = static_cast<DialogJob*>(data);
                         std::vector<std::string> paths;
                         // Any other response, such as cancel, leaves the list empty, and that is
                         // how callers recognise it.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* it = files; it; it = it->next) {
                                 paths.emplace_back(static_cast<char*>(it->data));
                                 // The names and the list belong to this handler: each string is
                                 // freed once copied, then the nodes.
                                 g_free(it->data);
                             }
                             g_slist_free(files);
                         }
                         // This wakes the waiting thread. The result lives in state shared with
                         // its future, so the job can be deleted right after.
                         j->done.set_value(std::move(paths));
                         // No parent owns a native chooser, so the reference from its creation is
                         // dropped here.
                         g_object_unref(d);
                         delete j;
                     }),
                     job);
}

}  // namespace

base::Result<std::vector<std::string>> DesktopHost::open_dialog(const shell::OpenDialogOptions& o) {
    // The answer arrives through the main loop. Waiting for it on the loop's own thread would
    // block the loop, and the answer would never come.
    if (g_main_context_is_owner(g_main_context_default())) {
        return base::fail("A dialog can't be shown from the main thread");
    }
    Impl* m = impl_.get();
    auto* job = new DialogJob;
    auto future = job->done.get_future();
    run_on_main([m, o, job] {
        auto* d = gtk_file_chooser_native_new(
            o.title.c_str(), m->window,
            o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), o.multiple);
        if (o.default_path)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), o.default_path->c_str());
        add_filters(GTK_FILE_CHOOSER(d), o.filters);
        job->dialog = d;
        connect_response(d, job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    // Waits without a time limit until the user answers. A cancel is a success with an empty list.
    return future.get();
}

base::Result<std::optional<std::string>> DesktopHost::save_dialog(
    const shell::SaveDialogOptions& o) {
    if (g_main_context_is_owner(g_main_context_default())) {
        return base::fail("A dialog can't be shown from the main thread");
    }
    Impl* m = impl_.get();
    auto* job = new DialogJob;
    auto future = job->done.get_future();
    run_on_main([m, o, job] {
        auto* d = gtk_file_chooser_native_new(o.title.c_str(), m->window,
                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        // The chooser itself asks before accepting the name of an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), o.suggested_name.c_str());
        if (o.start_dir)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), o.start_dir->c_str());
        add_filters(GTK_FILE_CHOOSER(d), o.filters);
        job->dialog = d;
        connect_response(d, job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    auto paths = future.get();
    // A cancel becomes an empty optional inside a successful result. Save mode yields at most one
    // name, so the front is the whole answer.
    if (paths.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(paths.front());
}

}  // namespace vesk::platform::gtk
