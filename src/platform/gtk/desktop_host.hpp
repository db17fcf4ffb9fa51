#pragma once

// The desktop host: one frameless GTK window "main" with a WebKitGTK view showing the
// embedded page on the app scheme (vesk://localhost/), commands through a script
// message handler that answers each message, and events delivered by calling one
// fixed page function with the name and the JSON text as arguments (never spliced
// into script source). Every desktop operation a command asks for is carried to the
// GTK main thread and awaited there.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/call.hpp"
#include "shell/config.hpp"
#include "shell/desktop.hpp"
#include "shell/host.hpp"

namespace vesk::platform::gtk {

// The page function every event is delivered through.
inline constexpr std::string_view kEventFunction = "window.__vesk.emit";

struct DesktopHostOptions {
    // Persistent web storage; empty: $XDG_DATA_HOME/{identifier}/webview.
    std::filesystem::path storage_dir;
    // The web inspector and the context menu; off in release builds.
    bool developer_extras = false;
};

class DesktopHost final : public shell::Host, public shell::Desktop {
  public:
    DesktopHost(const shell::AssetTable& assets, const shell::EmbeddedConfig& config);
    ~DesktopHost() override;
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    void set_router(std::function<void(shell::Call)> route);
    // Files given on the command line, handed to the page as a drop when it is running.
    void set_launch_files(std::vector<std::string> paths);
    // Asked when the window is to close: true keeps it open.
    void set_close_handler(std::function<bool()> keep_open);

    // Initialises GTK (GDK_BACKEND=x11 unless set), opens the window and loads the page.
    base::Result<void> open(int argc, char** argv, DesktopHostOptions options = default_options());
    // Runs the main loop until request_exit(); returns the exit code.
    int run();

    static DesktopHostOptions default_options();

    // shell::Host
    void emit(std::string_view name, std::string payload_json) override;
    void request_exit(int code) override;
    void run_on_main(std::function<void()> closure) override;
    shell::Desktop& desktop() override { return *this; }
    void present_window() override;
    void set_recording_indicator(bool on) override;
    bool page_alive() const override;

    // shell::Desktop
    base::Result<std::vector<std::string>> open_dialog(const shell::OpenDialogOptions& o) override;
    base::Result<std::optional<std::string>> save_dialog(
        const shell::SaveDialogOptions& o) override;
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

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Whether a navigation may stay in the view: only the app's own origin.
bool is_app_uri(std::string_view uri);

}  // namespace vesk::platform::gtk
