#pragma once

// The desktop services of the browser host, as far as a browser on this machine allows:
// links and "Show in folder" go through the desktop's opener and file manager when a
// session bus exists; restart ends the program through its exit steps and starts it
// again on the same address. What a browser cannot do (native dialogs, dragging files
// out, the window's own operations) fails with a sentence, never a silent success: the
// page chooses folders in its own folder browser and offers files as downloads.

#include <functional>

#include "shell/desktop.hpp"

namespace vesk::platform::http {

class BrowserDesktop final : public shell::Desktop {
  public:
    // on_close: the page's Close (the close policy decides); on_restart: end the program
    // and start it again.
    BrowserDesktop(std::function<void()> on_close, std::function<void()> on_restart);

    base::Result<std::vector<std::string>> open_dialog(
        const shell::OpenDialogOptions& options) override;
    base::Result<std::optional<std::string>> save_dialog(
        const shell::SaveDialogOptions& options) override;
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
    base::Result<void> set_inner_size_physical(shell::WindowSize size) override;
    base::Result<void> set_outer_position(shell::WindowPosition position) override;
    base::Result<void> set_always_on_top(bool on) override;

  private:
    std::function<void()> on_close_;
    std::function<void()> on_restart_;
};

}  // namespace vesk::platform::http
