/*
 * Stands in for a real desktop by keeping a log, a queue of dialog answers, a table of pending
 * failures and one window record, all under mu_. Each desktop operation first builds its JSON text
 * and passes it to enter, which logs it and may return a queued failure. Only when enter succeeds
 * does the operation go on to take a dialog answer, run the close callback, or read or change the
 * window. So a failed operation is still logged but leaves the window and the answers as they
 * were.
 */
#include "shell/scripted_desktop.hpp"

#include <utility>

#include "base/json/writer.hpp"
#include "base/saturating.hpp"

namespace vesk::shell {
namespace {

std::string call_text(std::string_view name) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", name);
    w.end_object();
    return w.take();
}

std::string call_text(std::string_view name, std::string_view a, double x, std::string_view b,
                      double y) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", name);
    w.field_f64(a, x);
    w.field_f64(b, y);
    w.end_object();
    return w.take();
}

// Has its own name because an integer overload of call_text beside the double one would make calls
// with 32-bit integers ambiguous. It writes the values as integers, where the double overload
// would turn them into floating point.
std::string int_call_text(std::string_view name, std::string_view a, std::int64_t x,
                          std::string_view b, std::int64_t y) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", name);
    w.field_int(a, x);
    w.field_int(b, y);
    w.end_object();
    return w.take();
}

std::string call_text(std::string_view name, std::string_view key, bool on) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", name);
    w.field_bool(key, on);
    w.end_object();
    return w.take();
}

}  // namespace

void ScriptedDesktop::push_dialog_answer(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(paths));
}

// Holds one pending failure per operation: a second call for the same name before the first is
// used replaces the message. A name that no operation passes to enter simply stays in the table.
void ScriptedDesktop::fail_next(std::string operation, std::string message) {
    std::lock_guard lock(mu_);
    failures_[std::move(operation)] = std::move(message);
}

std::vector<std::string> ScriptedDesktop::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void ScriptedDesktop::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

// Returns a copy, so later operations do not show in it.
ScriptedWindow ScriptedDesktop::window() const {
    std::lock_guard lock(mu_);
    return window_;
}

// Replaces the whole record; to change one field, start from what window() returns. Nothing is
// logged and no queued failure is used.
void ScriptedDesktop::set_window(const ScriptedWindow& window) {
    std::lock_guard lock(mu_);
    window_ = window;
}

// Logs the call before looking for a failure, so failed calls appear in calls() too. The lock is
// released on return, and callers that need the window or an answer take mu_ again afterwards;
// calling this with mu_ held would deadlock, as the mutex is not recursive.
base::Result<void> ScriptedDesktop::enter(std::string operation, std::string json_text) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(json_text));
    auto failure = failures_.find(operation);
    if (failure == failures_.end())
        return {};
    // The message is moved out before the entry is erased, since erasing destroys it. With the
    // entry gone, the next call of the same operation succeeds.
    std::string message = std::move(failure->second);
    failures_.erase(failure);
    return base::fail(std::move(message));
}

// Open and save dialogs draw from this one queue in the order the answers were pushed. An empty
// result means either a queued cancellation or an empty queue, and callers cannot tell the two
// apart.
std::vector<std::string> ScriptedDesktop::next_answer() {
    std::lock_guard lock(mu_);
    if (answers_.empty())
        return {};
    auto out = std::move(answers_.front());
    answers_.pop_front();
    return out;
}

base::Result<std::vector<std::string>> ScriptedDesktop::open_dialog(const OpenDialogOptions& o) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "open_dialog");
    w.field_str("title", std::string_view(o.title));
    w.field_bool("directory", o.directory);
    w.field_bool("multiple", o.multiple);
    w.field_str("defaultPath", o.default_path);
    w.end_object();
    // A queued failure returns here, before next_answer, so the waiting answer is kept for the
    // next dialog.
    VESK_TRY(enter("open_dialog", w.take()));
    return next_answer();
}

base::Result<std::optional<std::string>> ScriptedDesktop::save_dialog(const SaveDialogOptions& o) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "save_dialog");
    w.field_str("title", std::string_view(o.title));
    w.field_str("suggestedName", std::string_view(o.suggested_name));
    w.end_object();
    VESK_TRY(enter("save_dialog", w.take()));
    // Only the first path of the answer is used, but the whole answer leaves the queue: after
    // {"/a", "/b"} is pushed, this returns "/a" and "/b" is gone.
    auto answer = next_answer();
    if (answer.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(answer.front());
}

// The third argument is neither used nor logged, so the log cannot show whether a channel was
// passed.
base::Result<void> ScriptedDesktop::start_drag(const std::vector<std::string>& paths,
                                               const std::string& icon_path,
                                               const std::optional<std::string>&) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "start_drag");
    w.field_strs("paths", paths);
    w.field_str("icon", std::string_view(icon_path));
    w.end_object();
    return enter("start_drag", w.take());
}

base::Result<void> ScriptedDesktop::open_url(const std::string& url) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "open_url");
    w.field_str("url", std::string_view(url));
    w.end_object();
    return enter("open_url", w.take());
}

base::Result<void> ScriptedDesktop::reveal(const std::vector<std::string>& paths) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "reveal");
    w.field_strs("paths", paths);
    w.end_object();
    return enter("reveal", w.take());
}

base::Result<void> ScriptedDesktop::restart() {
    return enter("restart", call_text("restart"));
}

// A missing settings program is a successful false; an error comes only from a queued failure.
base::Result<bool> ScriptedDesktop::open_sound_settings() {
    VESK_TRY(enter("open_sound_settings", call_text("open_sound_settings")));
    std::lock_guard lock(mu_);
    return window_.has_sound_settings;
}

// There is no result to return, so a failure queued for "present" is used up without effect.
void ScriptedDesktop::present() {
    (void)enter("present", call_text("present"));
}

base::Result<void> ScriptedDesktop::minimize() {
    return enter("minimize", call_text("minimize"));
}

// The flag flips only after enter succeeds. Starting from false, a failed call followed by a good
// one leaves it true, not false.
base::Result<void> ScriptedDesktop::toggle_maximize() {
    VESK_TRY(enter("toggle_maximize", call_text("toggle_maximize")));
    std::lock_guard lock(mu_);
    window_.maximized = !window_.maximized;
    return {};
}

base::Result<void> ScriptedDesktop::close() {
    VESK_TRY(enter("close", call_text("close")));
    // Runs without mu_, which enter has already released, so the callback may call other methods
    // of this object. A queued failure returns above and the callback does not run.
    if (on_close_)
        on_close_();
    return {};
}

base::Result<bool> ScriptedDesktop::is_maximized() {
    VESK_TRY(enter("is_maximized", call_text("is_maximized")));
    std::lock_guard lock(mu_);
    return window_.maximized;
}

base::Result<void> ScriptedDesktop::start_dragging() {
    return enter("start_dragging", call_text("start_dragging"));
}

base::Result<WindowSize> ScriptedDesktop::inner_size() {
    VESK_TRY(enter("inner_size", call_text("inner_size")));
    std::lock_guard lock(mu_);
    return window_.inner;
}

base::Result<double> ScriptedDesktop::scale_factor() {
    VESK_TRY(enter("scale_factor", call_text("scale_factor")));
    std::lock_guard lock(mu_);
    return window_.scale;
}

base::Result<void> ScriptedDesktop::set_zoom(double factor) {
    json::Writer w;
    w.begin_object();
    w.field_str("call", "set_zoom");
    w.field_f64("factor", factor);
    w.end_object();
    VESK_TRY(enter("set_zoom", w.take()));
    std::lock_guard lock(mu_);
    window_.zoom = factor;
    return {};
}

base::Result<bool> ScriptedDesktop::is_fullscreen() {
    VESK_TRY(enter("is_fullscreen", call_text("is_fullscreen")));
    std::lock_guard lock(mu_);
    return window_.fullscreen;
}

base::Result<void> ScriptedDesktop::set_fullscreen(bool on) {
    VESK_TRY(enter("set_fullscreen", call_text("set_fullscreen", "on", on)));
    std::lock_guard lock(mu_);
    window_.fullscreen = on;
    return {};
}

base::Result<void> ScriptedDesktop::unmaximize() {
    VESK_TRY(enter("unmaximize", call_text("unmaximize")));
    std::lock_guard lock(mu_);
    window_.maximized = false;
    return {};
}

base::Result<WindowPosition> ScriptedDesktop::outer_position() {
    VESK_TRY(enter("outer_position", call_text("outer_position")));
    std::lock_guard lock(mu_);
    return window_.position;
}

base::Result<std::optional<WindowSize>> ScriptedDesktop::current_monitor_size() {
    VESK_TRY(enter("current_monitor_size", call_text("current_monitor_size")));
    std::lock_guard lock(mu_);
    return window_.monitor;
}

// Stores the logical values as given; set_inner_size and set_inner_size_physical do not compare
// sizes with them.
base::Result<void> ScriptedDesktop::set_min_inner_size(double width, double height) {
    VESK_TRY(enter("set_min_inner_size",
                   call_text("set_min_inner_size", "width", width, "height", height)));
    std::lock_guard lock(mu_);
    window_.min_width = width;
    window_.min_height = height;
    return {};
}

base::Result<void> ScriptedDesktop::set_inner_size(double width, double height) {
    VESK_TRY(
        enter("set_inner_size", call_text("set_inner_size", "width", width, "height", height)));
    std::lock_guard lock(mu_);
    // The arguments are logical and the record is physical: 1000 by 620 at scale 1.5 is stored as
    // 1500 by 930. A plain cast of a double outside the 32-bit range would be undefined behaviour,
    // hence saturating_cast. The log keeps the logical values.
    window_.inner = WindowSize{base::saturating_cast<std::uint32_t>(width * window_.scale),
                               base::saturating_cast<std::uint32_t>(height * window_.scale)};
    return {};
}

// Stored without scaling, unlike set_inner_size, so the logged and stored numbers are the same.
base::Result<void> ScriptedDesktop::set_inner_size_physical(WindowSize size) {
    VESK_TRY(enter("set_inner_size_physical", int_call_text("set_inner_size_physical", "width",
                                                            size.width, "height", size.height)));
    std::lock_guard lock(mu_);
    window_.inner = size;
    return {};
}

base::Result<void> ScriptedDesktop::set_outer_position(WindowPosition position) {
    VESK_TRY(enter("set_outer_position",
                   int_call_text("set_outer_position", "x", position.x, "y", position.y)));
    std::lock_guard lock(mu_);
    window_.position = position;
    return {};
}

base::Result<void> ScriptedDesktop::set_always_on_top(bool on) {
    VESK_TRY(enter("set_always_on_top", call_text("set_always_on_top", "on", on)));
    std::lock_guard lock(mu_);
    window_.on_top = on;
    return {};
}

}  // namespace vesk::shell
