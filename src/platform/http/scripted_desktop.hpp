#pragma once

// The desktop services of the browser host, where there is no desktop: dialogs answer
// from a queue that tests fill, and every call (drag-out, window controls, opener) is
// recorded for tests to read back.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace vesk::platform::http {

class ScriptedDesktop : public shell::Desktop {
public:
    // The next dialog answers with these paths (empty: cancelled). Without a queued
    // answer a dialog is cancelled.
    void push_dialog_answer(std::vector<std::string> paths);
    // Each recorded call as JSON text ({"call": ..., ...}), oldest first.
    std::vector<std::string> calls() const;
    void clear_calls();
    // Called by close(): the browser host ends its loop.
    void on_close(std::function<void()> fn) { on_close_ = std::move(fn); }

    base::Result<std::vector<std::string>> open_dialog(const shell::OpenDialogOptions& o) override;
    base::Result<std::optional<std::string>> save_dialog(const shell::SaveDialogOptions& o) override;
    base::Result<void> start_drag(const std::vector<std::string>& paths,
                                  const std::string& icon_path) override;
    base::Result<void> open_url(const std::string& url) override;
    base::Result<void> reveal(const std::string& path) override;
    base::Result<void> restart() override;
    base::Result<void> minimize() override;
    base::Result<void> toggle_maximize() override;
    base::Result<void> close() override;
    base::Result<bool> is_maximized() override;
    base::Result<void> start_dragging() override;
    base::Result<shell::WindowSize> inner_size() override;
    base::Result<double> scale_factor() override;
    base::Result<void> set_zoom(double factor) override;
    base::Result<bool> is_fullscreen() override;
    base::Result<void> set_fullscreen(bool on) override;
    base::Result<void> unmaximize() override;
    base::Result<shell::WindowPosition> outer_position() override;
    base::Result<std::optional<shell::WindowSize>> current_monitor_size() override;
    base::Result<void> set_min_inner_size(double width, double height) override;
    base::Result<void> set_inner_size(double width, double height) override;
    base::Result<void> set_outer_position(shell::WindowPosition position) override;
    base::Result<void> set_always_on_top(bool on) override;

private:
    void record(std::string json_text);
    std::vector<std::string> next_answer();

    mutable std::mutex mu_;
    std::deque<std::vector<std::string>> answers_;
    std::vector<std::string> calls_;
    bool maximized_ = false, fullscreen_ = false, on_top_ = false;
    double width_ = 1380, height_ = 880, zoom_ = 1.0;
    shell::WindowPosition position_;
    std::function<void()> on_close_;
};

}  // namespace vesk::platform::http
