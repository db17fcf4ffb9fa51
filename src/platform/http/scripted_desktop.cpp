/*
 * Stands in for a desktop without showing anything: dialogs, drags, links and several window
 * actions are written down as JSON texts, and the window's state is a handful of fields that the
 * setters change and the getters read back. Dialogs take their results from a queue that has to be
 * filled beforehand. One mutex guards the list of calls, the queue and the window's state, so the
 * script and the code under it may run on different threads.
 */
#include "platform/http/scripted_desktop.hpp"

#include "base/json/writer.hpp"
#include "base/saturating.hpp"

namespace vesk::platform::http {
namespace {

// The record of an action without arguments: "minimize" gives an object whose one field, "call",
// is "minimize".
std::string call_text(std::string_view name) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", name);
    w.end_object();
    return w.take();
}

}  // namespace

void ScriptedDesktop::push_dialog_answer(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(paths));
}

// Returns a copy, oldest call first, so the caller can look through it while other threads go on
// recording.
std::vector<std::string> ScriptedDesktop::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void ScriptedDesktop::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

// Takes the lock itself, so callers must not hold it. They build the text first, which keeps the
// lock to the push alone.
void ScriptedDesktop::record(std::string json_text) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(json_text));
}

// Answers are used up in the order they were pushed, by open and save dialogs alike, so a script
// must push them in the order the dialogs will open. An empty queue gives an empty list, the same
// as a pushed empty answer.
std::vector<std::string> ScriptedDesktop::next_answer() {
    std::lock_guard lock(mu_);
    if (answers_.empty()) return {};
    auto out = std::move(answers_.front());
    answers_.pop_front();
    return out;
}

base::Result<std::vector<std::string>> ScriptedDesktop::open_dialog(const shell::OpenDialogOptions& o) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "open_dialog");
    w.field_str("title", std::string_view(o.title));
    w.field_bool("directory", o.directory);
    w.field_bool("multiple", o.multiple);
    w.end_object();
    // Recorded before an answer is taken, so the dialog is listed even when none was queued.
    record(w.take());
    return next_answer();
}

base::Result<std::optional<std::string>> ScriptedDesktop::save_dialog(const shell::SaveDialogOptions& o) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "save_dialog");
    w.field_str("title", std::string_view(o.title));
    w.field_str("suggestedName", std::string_view(o.suggested_name));
    w.end_object();
    record(w.take());
    auto answer = next_answer();
    // No paths means no file was chosen, which is a success holding no value, not an error. Of
    // several paths only the first counts: {"a", "b"} gives "a", and "b" is gone with the answer.
    if (answer.empty()) return std::optional<std::string>();
    return std::optional<std::string>(answer.front());
}

base::Result<void> ScriptedDesktop::start_drag(const std::vector<std::string>& paths,
                                               const std::string& icon_path) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "start_drag");
    w.field_strs("paths", paths);
    w.field_str("icon", std::string_view(icon_path));
    w.end_object();
    record(w.take());
    return {};
}

base::Result<void> ScriptedDesktop::open_url(const std::string& url) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "open_url");
    w.field_str("url", std::string_view(url));
    w.end_object();
    record(w.take());
    return {};
}

base::Result<void> ScriptedDesktop::reveal(const std::string& path) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "reveal");
    w.field_str("path", std::string_view(path));
    w.end_object();
    record(w.take());
    return {};
}

base::Result<void> ScriptedDesktop::restart() {
    record(call_text("restart"));
    return {};
}

base::Result<void> ScriptedDesktop::minimize() {
    record(call_text("minimize"));
    return {};
}

base::Result<void> ScriptedDesktop::toggle_maximize() {
    // Has to come before the lock below, as record() takes the same one. Two calls leave two
    // records and the window as it was.
    record(call_text("toggle_maximize"));
    std::lock_guard lock(mu_);
    maximized_ = !maximized_;
    return {};
}

base::Result<void> ScriptedDesktop::close() {
    record(call_text("close"));
    // Called after the record is made and with the lock free, so the callback can already find
    // "close" in calls(). Having no callback is allowed.
    if (on_close_) on_close_();
    return {};
}

base::Result<bool> ScriptedDesktop::is_maximized() {
    std::lock_guard lock(mu_);
    return maximized_;
}

base::Result<void> ScriptedDesktop::start_dragging() {
    record(call_text("start_dragging"));
    return {};
}

// The size is kept as the doubles that set_inner_size() was given and converted to whole numbers
// only on reading.
base::Result<shell::WindowSize> ScriptedDesktop::inner_size() {
    std::lock_guard lock(mu_);
    return shell::WindowSize{base::saturating_cast<std::uint32_t>(width_),
                             base::saturating_cast<std::uint32_t>(height_)};
}

base::Result<double> ScriptedDesktop::scale_factor() { return 1.0; }

// Like the setters below, this keeps the value but adds nothing to calls().
base::Result<void> ScriptedDesktop::set_zoom(double factor) {
    std::lock_guard lock(mu_);
    zoom_ = factor;
    return {};
}

base::Result<bool> ScriptedDesktop::is_fullscreen() {
    std::lock_guard lock(mu_);
    return fullscreen_;
}

base::Result<void> ScriptedDesktop::set_fullscreen(bool on) {
    std::lock_guard lock(mu_);
    fullscreen_ = on;
    return {};
}

// Leaves the window not maximized whatever it was before, and unlike toggle_maximize() makes no
// record.
base::Result<void> ScriptedDesktop::unmaximize() {
    std::lock_guard lock(mu_);
    maximized_ = false;
    return {};
}

base::Result<shell::WindowPosition> ScriptedDesktop::outer_position() {
    std::lock_guard lock(mu_);
    return position_;
}

// One fixed monitor, there wherever the window has been moved to.
base::Result<std::optional<shell::WindowSize>> ScriptedDesktop::current_monitor_size() {
    return std::optional<shell::WindowSize>(shell::WindowSize{1920, 1080});
}

// The minimum is accepted and dropped: after a minimum of 400 by 300, set_inner_size(100, 100)
// still makes inner_size() report 100 by 100.
base::Result<void> ScriptedDesktop::set_min_inner_size(double, double) { return {}; }

base::Result<void> ScriptedDesktop::set_inner_size(double width, double height) {
    std::lock_guard lock(mu_);
    width_ = width;
    height_ = height;
    return {};
}

base::Result<void> ScriptedDesktop::set_outer_position(shell::WindowPosition position) {
    std::lock_guard lock(mu_);
    position_ = position;
    return {};
}

base::Result<void> ScriptedDesktop::set_always_on_top(bool on) {
    std::lock_guard lock(mu_);
    on_top_ = on;
    return {};
}

}  // namespace vesk::platform::http
