/*
 * Answers the desktop calls of a page shown in a browser, without keeping any window state. Links
 * and paths are passed to the desktop helpers, whose results come back unchanged. Close and
 * restart run the callbacks given at construction. Most window operations share one refusal, while
 * a few queries return fixed values so that their callers still get an answer.
 */
#include "platform/http/browser_desktop.hpp"

#include <utility>

#include "platform/desktop/opener.hpp"

namespace vesk::platform::http {
namespace {

// The browser owns its window: the program can neither move, size nor stack it.
base::Error window_refused() {
    // A bare error rather than a result, so that methods with different value types can each wrap
    // it in tl::unexpected.
    return base::Error{"The browser owns this window; use the browser to change it."};
}

}  // namespace

// Either callback may be empty. BrowserHost's capture a pointer to the host, which owns this
// object, so neither may run once the host is gone.
BrowserDesktop::BrowserDesktop(std::function<void()> on_close, std::function<void()> on_restart)
    : on_close_(std::move(on_close)), on_restart_(std::move(on_restart)) {}

base::Result<std::vector<std::string>> BrowserDesktop::open_dialog(
    const shell::OpenDialogOptions&) {
    // An error, not an empty list, so the caller can't take it for a dialog closed without a
    // choice.
    return base::fail("A browser page has no file dialog here; choose folders in the page.");
}

base::Result<std::optional<std::string>> BrowserDesktop::save_dialog(
    const shell::SaveDialogOptions&) {
    return base::fail("A browser page has no save dialog here.");
}

base::Result<void> BrowserDesktop::start_drag(const std::vector<std::string>&, const std::string&,
                                              const std::optional<std::string>&) {
    return base::fail("Files can't be dragged out of a browser; download them instead.");
}

base::Result<void> BrowserDesktop::open_url(const std::string& url) {
    return desktop::open_uri(url);
}

base::Result<void> BrowserDesktop::reveal(const std::vector<std::string>& paths) {
    return desktop::reveal_in_file_manager(paths);
}

base::Result<void> BrowserDesktop::restart() {
    // Calling an empty std::function would throw.
    if (on_restart_)
        on_restart_();
    return {};
}

base::Result<bool> BrowserDesktop::open_sound_settings() {
    return desktop::has_session_bus();
}

base::Result<void> BrowserDesktop::minimize() {
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::toggle_maximize() {
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::close() {
    if (on_close_)
        on_close_();
    // Success even when the host's close handler chose to keep the program open.
    return {};
}

base::Result<bool> BrowserDesktop::is_maximized() {
    return false;
}

base::Result<void> BrowserDesktop::start_dragging() {
    return tl::unexpected(window_refused());
}

base::Result<shell::WindowSize> BrowserDesktop::inner_size() {
    // A made-up size such as 0 by 0 would pass for a real one.
    return tl::unexpected(window_refused());
}

base::Result<double> BrowserDesktop::scale_factor() {
    return 1.0;
}

// The page scales itself in a browser; there is no web view to zoom.
base::Result<void> BrowserDesktop::set_zoom(double) {
    return {};
}

base::Result<bool> BrowserDesktop::is_fullscreen() {
    return false;
}

base::Result<void> BrowserDesktop::set_fullscreen(bool) {
    // Turning it off is refused too, though is_fullscreen() already reports false.
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::unmaximize() {
    return tl::unexpected(window_refused());
}

base::Result<shell::WindowPosition> BrowserDesktop::outer_position() {
    return tl::unexpected(window_refused());
}

base::Result<std::optional<shell::WindowSize>> BrowserDesktop::current_monitor_size() {
    // A success that holds no size: callers must check the result first, then the optional inside
    // it.
    return std::optional<shell::WindowSize>();
}

base::Result<void> BrowserDesktop::set_min_inner_size(double, double) {
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::set_inner_size(double, double) {
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::set_inner_size_physical(shell::WindowSize) {
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::set_outer_position(shell::WindowPosition) {
    return tl::unexpected(window_refused());
}

base::Result<void> BrowserDesktop::set_always_on_top(bool) {
    return tl::unexpected(window_refused());
}

}  // namespace vesk::platform::http
