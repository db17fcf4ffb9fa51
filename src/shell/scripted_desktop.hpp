#pragma once

// The desktop services of a host without a desktop (the browser host, and tests):
// dialogs answer from a queue that tests fill, the window is a record that tests set
// and read, any operation can be made to fail once, and every call is recorded as
// JSON text for tests to read back.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace vesk::shell {

// The scripted window. Sizes and positions are physical pixels except the minimum,
// which the window keeps in logical pixels as it is set.
struct ScriptedWindow {
    double scale = 1.0;
    std::optional<WindowSize> monitor = WindowSize{1920, 1080};
    WindowPosition position;
    WindowSize inner{1380, 880};
    double min_width = 1000, min_height = 620;
    bool maximized = false, fullscreen = false, on_top = false;
    double zoom = 1.0;
    // Whether open_sound_settings finds a settings program.
    bool has_sound_settings = false;
};

class ScriptedDesktop : public Desktop {
  public:
    // The next dialog answers with these paths (empty: cancelled). Without a queued
    // answer a dialog is cancelled.
    void push_dialog_answer(std::vector<std::string> paths);
    // The next call of the named operation (a method name, "set_inner_size") fails
    // with this text.
    void fail_next(std::string operation, std::string message);
    // Each recorded call as JSON text ({"call": ..., ...}), oldest first.
    std::vector<std::string> calls() const;
    void clear_calls();
    // Called by close(): the host ends its loop, or keeps the window.
    void on_close(std::function<void()> fn) { on_close_ = std::move(fn); }

    // The window brought to the front (a second start asked for it): recorded only.
    void present();

    ScriptedWindow window() const;
    void set_window(const ScriptedWindow& window);

    base::Result<std::vector<std::string>> open_dialog(const OpenDialogOptions& o) override;
    base::Result<std::optional<std::string>> save_dialog(const SaveDialogOptions& o) override;
    base::Result<void> start_drag(const std::vector<std::string>& paths,
                                  const std::string& icon_path,
                                  const std::optional<std::string>& channel) override;
    base::Result<void> open_url(const std::string& url) override;
    base::Result<void> reveal(const std::vector<std::string>& paths) override;
    base::Result<void> restart() override;
    base::Result<bool> open_sound_settings() override;
    base::Result<void> minimize() override;
    base::Result<void> toggle_maximize() override;
    base::Result<void> close() override;
    base::Result<bool> is_maximized() override;
    base::Result<void> start_dragging() override;
    base::Result<WindowSize> inner_size() override;
    base::Result<double> scale_factor() override;
    base::Result<void> set_zoom(double factor) override;
    base::Result<bool> is_fullscreen() override;
    base::Result<void> set_fullscreen(bool on) override;
    base::Result<void> unmaximize() override;
    base::Result<WindowPosition> outer_position() override;
    base::Result<std::optional<WindowSize>> current_monitor_size() override;
    base::Result<void> set_min_inner_size(double width, double height) override;
    base::Result<void> set_inner_size(double width, double height) override;
    base::Result<void> set_inner_size_physical(WindowSize size) override;
    base::Result<void> set_outer_position(WindowPosition position) override;
    base::Result<void> set_always_on_top(bool on) override;

  private:
    // Records the call and answers the failure queued for it, if any. Takes mu_.
    base::Result<void> enter(std::string operation, std::string json_text);
    std::vector<std::string> next_answer();

    mutable std::mutex mu_;  // guards the members below
    std::deque<std::vector<std::string>> answers_;
    std::map<std::string, std::string> failures_;
    std::vector<std::string> calls_;
    ScriptedWindow window_;
    std::function<void()> on_close_;
};

}  // namespace vesk::shell
