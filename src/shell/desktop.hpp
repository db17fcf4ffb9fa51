#pragma once

// The desktop services a host offers to commands: dialogs, drag-out, the opener,
// process restart and the operations on the window. The desktop window carries each to
// the main thread and waits for it; the browser host answers from its test hooks.
// Every operation may be called from any command thread and reports failure as text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogOptions {
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string suggested_name;
    std::optional<std::string> start_dir;
};

struct WindowPosition {
    std::int32_t x = 0, y = 0;  // physical pixels
};

struct WindowSize {
    std::uint32_t width = 0, height = 0;  // physical pixels
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // The chosen paths; empty when cancelled.
    virtual base::Result<std::vector<std::string>> open_dialog(
        const OpenDialogOptions& options) = 0;
    // The chosen path; none when cancelled.
    virtual base::Result<std::optional<std::string>> save_dialog(
        const SaveDialogOptions& options) = 0;
    // The drag's end is posted on the page's callback channel `channel` when it names
    // one (as the event "channel:ID").
    virtual base::Result<void> start_drag(const std::vector<std::string>& paths,
                                          const std::string& icon_path,
                                          const std::optional<std::string>& channel) = 0;
    // The URL was checked against the opener's scope before.
    virtual base::Result<void> open_url(const std::string& url) = 0;
    // Shows the files in the file manager, all asked for at once. It may wait for the
    // file manager: it is called off the command threads.
    virtual base::Result<void> reveal(const std::vector<std::string>& paths) = 0;
    virtual base::Result<void> restart() = 0;
    // Opens the desktop's sound settings, where the microphone is chosen and unmuted:
    // true when a settings program was started, false when this desktop has none.
    virtual base::Result<bool> open_sound_settings() = 0;

    virtual base::Result<void> minimize() = 0;
    virtual base::Result<void> toggle_maximize() = 0;
    virtual base::Result<void> close() = 0;
    virtual base::Result<bool> is_maximized() = 0;
    virtual base::Result<void> start_dragging() = 0;
    virtual base::Result<WindowSize> inner_size() = 0;
    virtual base::Result<double> scale_factor() = 0;

    virtual base::Result<void> set_zoom(double factor) = 0;
    virtual base::Result<bool> is_fullscreen() = 0;
    virtual base::Result<void> set_fullscreen(bool on) = 0;
    virtual base::Result<void> unmaximize() = 0;
    virtual base::Result<WindowPosition> outer_position() = 0;
    virtual base::Result<std::optional<WindowSize>> current_monitor_size() = 0;
    virtual base::Result<void> set_min_inner_size(double width, double height) = 0;  // logical
    virtual base::Result<void> set_inner_size(double width, double height) = 0;      // logical
    virtual base::Result<void> set_inner_size_physical(WindowSize size) = 0;
    virtual base::Result<void> set_outer_position(WindowPosition position) = 0;
    virtual base::Result<void> set_always_on_top(bool on) = 0;
};

}  // namespace vesk::shell
