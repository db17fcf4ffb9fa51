// The program entry: reads the host's options, builds the dispatcher over the command
// table, runs the start-up, and runs the desktop window, or with --serve the browser
// host.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "commands/command_table.hpp"
#include "commands/render_limits.hpp"
#include "db/process_settings.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "platform/desktop/fontconfig_fonts.hpp"
#include "platform/desktop/gio_trash.hpp"
#include "platform/desktop/xdg_folders.hpp"
#include "platform/http/browser_host.hpp"
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "platform/pulse/pulse_capture_device.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "shell/app_state.hpp"
#include "shell/close_policy.hpp"
#include "shell/config.hpp"
#include "shell/data_folder_lock.hpp"
#include "shell/downloadable.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/emitters.hpp"
#include "shell/exit_steps.hpp"
#include "shell/framework_commands.hpp"
#include "shell/instance_channel.hpp"
#include "shell/options.hpp"
#include "shell/record_shortcut.hpp"
#include "shell/restart.hpp"
#include "shell/runtime.hpp"
#include "shell/startup.hpp"
#include "shell/state_registry.hpp"
#include "shell/stop_signals.hpp"

#ifdef VESK_HAVE_GTK
#include "platform/gtk/desktop_host.hpp"
#include "platform/x11/key_grabs.hpp"
#endif

namespace {

using namespace vesk;

// Before the host closes for good: renders and the library's operations under way end
// at once, so that their calls are answered while answers can still go out, and no
// call holds the host.
void cut_calls_under_way(const shell::StateRegistry& states) {
    if (auto state = states.find<shell::AppState>()) {
        commands::stop_renders(*state);
        state->db->cut_operations();
    }
}

// Stop signals run the exit steps at any time of the run.
void exit_on_stop_signal(shell::Host& host, std::shared_ptr<const shell::StateRegistry> states) {
    shell::watch_stop_signals([&host, states = std::move(states)](int) {
        cut_calls_under_way(*states);
        host.request_exit(0);
    });
}

// The window's close: the close policy may keep it open; otherwise the program ends.
std::function<bool()> close_handler(std::shared_ptr<const shell::StateRegistry> states,
                                    std::shared_ptr<shell::HostLink> link) {
    return [states = std::move(states), link = std::move(link)] {
        const bool keep_open = shell::handle_close_request(*states, *link);
        if (!keep_open)
            cut_calls_under_way(*states);
        return keep_open;
    };
}

// PulseAudio output and the ALSA sequencer's MIDI ports. Nothing is opened yet: the
// engine opens its output on the first sound, the follower its port on demand.
shell::StartupDevices system_devices() {
    auto ports = std::make_shared<platform::midi_ports::RtMidiPorts>();
    return shell::StartupDevices{platform::pulse::make_pulse_output_device(), ports, ports,
                                 platform::pulse::make_pulse_capture_device()};
}

// The desktop layer's services; `shortcuts` where the host has keys from anywhere.
shell::SystemServices system_services(std::shared_ptr<shell::GlobalShortcuts> shortcuts) {
    return shell::SystemServices{
        platform::desktop::dir_watcher_maker(), std::make_shared<platform::desktop::XdgFolders>(),
        std::make_shared<platform::desktop::FontconfigFonts>(),
        std::make_shared<platform::desktop::GioTrash>(), std::move(shortcuts)};
}

// The start-up, then the state handed to the registry: from here on commands reach
// it. False (after the setup-failure line) when the program must stop.
bool start_up(std::shared_ptr<const shell::HostLink> link, shell::StateRegistry& states,
              std::shared_ptr<shell::GlobalShortcuts> shortcuts = nullptr) {
    const shell::EmbeddedConfig& config = shell::embedded_config();
    // The device layers are managed too: the device and MIDI port commands list and
    // open through them.
    shell::StartupDevices devices = system_devices();
    states.manage(std::make_shared<shell::StartupDevices>(devices));
    auto system = std::make_shared<shell::SystemServices>(system_services(std::move(shortcuts)));
    states.manage(system);
    auto state = shell::setup_app(std::move(link), config.identifier, std::move(devices), *system);
    if (!state) {
        base::diag(shell::setup_failure_message(config.product_name, state.error()));
        return false;
    }
    states.manage(std::move(*state));
    return true;
}

// Where a second start asks this program to bring its window to the front.
std::unique_ptr<shell::InstanceChannel> instance_channel;

// After the event loop: the exit steps, then the engines' emitters let go of the host,
// and the process ends here. The engine threads are never joined and keep running, so
// returning from main would run the destructors of the host, the state and the
// libraries' globals under their feet (the web view's allocator aborted on that). What
// the database committed is on disk; an unfinished batch is rolled back at the next
// open and its rows stay pending.
[[noreturn]] void finish(int code, const shell::StateRegistry& states, shell::HostLink& link,
                         char** restart_argv = nullptr,
                         std::optional<shell::ResumeState> resume = std::nullopt) {
    shell::run_exit_steps(states);
    instance_channel.reset();  // its socket file goes with it
    link.detach();
    if (restart_argv) {
        std::cout.flush();
        std::fflush(nullptr);
        auto restarted = shell::restart_program(restart_argv, resume);
        base::diag(restarted.error().message);
        code = 1;
    }
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// Answers second starts while it lives: made after the host, so that it ends first
// when a start-up fails and the host goes.
struct AnswerSecondStarts {
    explicit AnswerSecondStarts(shell::Host& host) {
        if (!instance_channel)
            return;
        if (auto served = instance_channel->serve([&host] { host.present_window(); }); !served)
            base::diag("a second start cannot reach this one: ", served.error().message);
    }
    ~AnswerSecondStarts() { instance_channel.reset(); }
    AnswerSecondStarts(const AnswerSecondStarts&) = delete;
    AnswerSecondStarts& operator=(const AnswerSecondStarts&) = delete;
};

// One program per data folder: a second start asks the running one to show its
// window, says in one sentence that it is running, and stops before it opens a window
// or the library. The lock is held until the process ends.
bool hold_data_folder() {
    const shell::EmbeddedConfig& config = shell::embedded_config();
    auto folder = platform::desktop::roaming_data_dir(config.identifier);
    if (!folder) {
        base::diag(shell::setup_failure_message(config.product_name, folder.error()));
        return false;
    }
    auto lock = shell::lock_data_folder(*folder);
    if (!lock) {
        base::diag(shell::setup_failure_message(config.product_name, lock.error()));
        return false;
    }
    if (!*lock) {
        (void)shell::ask_to_present(*folder, std::chrono::seconds(5));
        std::cerr << shell::already_running_message(config.product_name) << std::endl;
        return false;
    }
    static std::optional<shell::DataFolderLock> held;
    held.emplace(std::move(**lock));
    // Without the channel the program runs all the same; a second start then only
    // says that it is running.
    if (auto channel = shell::InstanceChannel::open(*folder))
        instance_channel = std::move(*channel);
    else
        base::diag("a second start cannot reach this one: ", channel.error().message);
    return true;
}

// The program's own commands, as the commands module builds them.
shell::CommandTable own_commands() {
    return commands::command_table();
}

int serve(const shell::ProgramOptions& options, char** argv) {
    shell::CommandRuntime runtime;
    auto states = std::make_shared<shell::StateRegistry>();
    platform::http::BrowserHost host(shell::embedded_assets(), options.test_hooks);
    AnswerSecondStarts answer_second_starts(host);
    shell::Dispatcher own(own_commands(), states, runtime.runtime(), &host);
    shell::Dispatcher framework(shell::framework_command_table(), states, runtime.runtime(), &host);
    shell::CallRouter router(own, framework);
    host.set_router([&router](shell::Call call) { router.route(std::move(call)); });
    auto link = std::make_shared<shell::HostLink>(host);
    host.set_close_handler(close_handler(states, link));
    host.set_download_filter(
        [states](const std::filesystem::path& requested, const std::filesystem::path& real) {
            const auto state = states->find<shell::AppState>();
            return state && shell::downloadable_file(*state, requested, real);
        });
    if (!start_up(link, *states)) {
        link->detach();
        return 1;
    }
    exit_on_stop_signal(host, states);

    platform::http::BrowserHostOptions host_options;
    host_options.port = options.port;
    host_options.new_token = options.new_token;
    if (options.token_file)
        host_options.token_file = *options.token_file;
    if (auto config = platform::desktop::config_dir(shell::embedded_config().identifier))
        host_options.kept_address = *config / "browser-address";
    // After a restart the open pages come back to the same address with their token.
    const std::optional<shell::ResumeState> resumed = shell::take_resume_state();
    if (resumed) {
        host_options.port = resumed->port;
        host_options.token = resumed->token;
    }
    if (auto started = host.start(host_options); !started) {
        base::diag("cannot start the browser host: ", started.error().message);
        return 1;
    }
    // The address carries the token: printed once, for the person who started us.
    if (!resumed) {
        std::cout << "Open this address in your browser: " << host.address();
        if (const auto taken = host.displaced_port())
            std::cout << " (a new address: port " << *taken << " of the last start is taken)";
        std::cout << std::endl;
    }
    const int code = host.run();
    if (host.restart_requested()) {
        finish(code, *states, *link, argv, shell::ResumeState{host.port(), host.token()});
    }
    finish(code, *states, *link);
}

#ifdef VESK_HAVE_GTK
// A launcher passes full paths; a shell may pass them relative to where it stands.
std::vector<std::string> absolute_paths(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const std::string& f : files) {
        std::error_code ec;
        auto full = std::filesystem::absolute(f, ec);
        out.push_back(ec ? f : full.lexically_normal().string());
    }
    return out;
}

int window(int argc, char** argv, const shell::ProgramOptions& options) {
    shell::CommandRuntime runtime;
    auto states = std::make_shared<shell::StateRegistry>();
    platform::gtk::DesktopHost host(shell::embedded_assets(), shell::embedded_config());
    shell::Dispatcher own(own_commands(), states, runtime.runtime(), &host);
    shell::Dispatcher framework(shell::framework_command_table(), states, runtime.runtime(), &host);
    shell::CallRouter router(own, framework);
    host.set_router([&router](shell::Call call) { router.route(std::move(call)); });
    host.set_launch_files(absolute_paths(options.files));
    if (auto opened = host.open(argc, argv); !opened) {
        base::diag("error while running " + shell::embedded_config().product_name + ": ",
                   opened.error().message);
        return 1;
    }
    AnswerSecondStarts answer_second_starts(host);
    auto link = std::make_shared<shell::HostLink>(host);
    host.set_close_handler(close_handler(states, link));
    // The record shortcut from anywhere: a key grab on the window's X display; none
    // where there is no X display.
    auto shortcuts = platform::x11::open_key_grabs(shell::on_record_shortcut(link));
    if (!start_up(link, *states, std::move(shortcuts))) {
        link->detach();
        return 1;
    }
    exit_on_stop_signal(host, states);
    finish(host.run(), *states, *link);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = shell::parse_options(args);
    if (!options) {
        base::diag(options.error().message);
        return 2;
    }
    if (options->version) {
        const shell::EmbeddedConfig& config = shell::embedded_config();
        std::cout << config.product_name << " " << config.version.text() << std::endl;
        return 0;
    }
    // Before anything in the process (the web view's libraries too) starts SQLite.
    (void)db::apply_process_settings();
    if (!hold_data_folder())
        return 1;
    shell::block_stop_signals();
    if (options->serve)
        return serve(*options, argv);
#ifdef VESK_HAVE_GTK
    return window(argc, argv, *options);
#else
    base::diag("this build has no window; start it with --serve");
    return 2;
#endif
}
