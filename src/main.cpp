// The program entry: reads the host's options, builds the dispatcher over the command
// table, runs the start-up, and runs the desktop window, or with --serve the browser
// host.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "base/diagnostics.hpp"
#include "commands/command_table.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "platform/desktop/fontconfig_fonts.hpp"
#include "platform/desktop/xdg_folders.hpp"
#include "platform/http/browser_host.hpp"
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "shell/close_policy.hpp"
#include "shell/config.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/emitters.hpp"
#include "shell/exit_steps.hpp"
#include "shell/framework_commands.hpp"
#include "shell/options.hpp"
#include "shell/runtime.hpp"
#include "shell/startup.hpp"
#include "shell/state_registry.hpp"

#ifdef VESK_HAVE_GTK
#include "platform/gtk/desktop_host.hpp"
#endif

namespace {

using namespace vesk;

// SIGINT and SIGTERM end the program through its exit steps. They are blocked in the
// threads we start, but libraries loaded with the program start threads of their own
// before main runs, and a stop signal delivered to one of those would kill the process
// at once. So a handler takes the signal on whichever thread gets it and only wakes
// one waiting thread through a pipe.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    const int saved = errno;
    (void)!write(stop_pipe[1], &byte, 1);
    errno = saved;
}

void block_stop_signals() {
    if (pipe2(stop_pipe, O_CLOEXEC) == 0) {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void exit_on_stop_signal(shell::Host& host) {
    if (stop_pipe[0] < 0)
        return;
    std::thread([&host] {
        char byte = 0;
        ssize_t got = 0;
        do {
            got = read(stop_pipe[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got == 1)
            host.request_exit(0);
    }).detach();
}

// PulseAudio output and the ALSA sequencer's MIDI ports. Nothing is opened yet: the
// engine opens its output on the first sound, the follower its port on demand.
shell::StartupDevices system_devices() {
    auto ports = std::make_shared<platform::midi_ports::RtMidiPorts>();
    return shell::StartupDevices{platform::pulse::make_pulse_output_device(), ports, ports};
}

// The desktop layer's services.
shell::SystemServices system_services() {
    return shell::SystemServices{platform::desktop::dir_watcher_maker(),
                                 std::make_shared<platform::desktop::XdgFolders>(),
                                 std::make_shared<platform::desktop::FontconfigFonts>()};
}

// The start-up, then the state handed to the registry: from here on commands reach
// it. False (after the setup-failure line) when the program must stop.
bool start_up(std::shared_ptr<const shell::HostLink> link, shell::StateRegistry& states) {
    const shell::EmbeddedConfig& config = shell::embedded_config();
    // The device layers are managed too: the device and MIDI port commands list and
    // open through them.
    shell::StartupDevices devices = system_devices();
    states.manage(std::make_shared<shell::StartupDevices>(devices));
    auto system = std::make_shared<shell::SystemServices>(system_services());
    states.manage(system);
    auto state = shell::setup_app(std::move(link), config.identifier, std::move(devices), *system);
    if (!state) {
        base::diag(shell::setup_failure_message(config.product_name, state.error()));
        return false;
    }
    states.manage(std::move(*state));
    return true;
}

// After the event loop: the exit steps, then the engines' emitters let go of the host,
// and the process ends here. The engine threads are never joined and keep running, so
// returning from main would run the destructors of the host, the state and the
// libraries' globals under their feet (the web view's allocator aborted on that). What
// the database committed is on disk; an unfinished batch is rolled back at the next
// open and its rows stay pending.
[[noreturn]] void finish(int code, const shell::StateRegistry& states, shell::HostLink& link) {
    shell::run_exit_steps(states);
    link.detach();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// The program's own commands, as the commands module builds them.
shell::CommandTable own_commands() {
    return commands::command_table();
}

int serve(const shell::ProgramOptions& options) {
    shell::CommandRuntime runtime;
    auto states = std::make_shared<shell::StateRegistry>();
    platform::http::BrowserHost host(shell::embedded_assets());
    shell::Dispatcher own(own_commands(), states, runtime.runtime(), &host);
    shell::Dispatcher framework(shell::framework_command_table(), states, runtime.runtime(), &host);
    shell::CallRouter router(own, framework);
    host.set_router([&router](shell::Call call) { router.route(std::move(call)); });
    auto link = std::make_shared<shell::HostLink>(host);
    host.set_close_handler([states, link] { return shell::handle_close_request(*states, *link); });
    if (!start_up(link, *states)) {
        link->detach();
        return 1;
    }
    exit_on_stop_signal(host);

    platform::http::BrowserHostOptions host_options;
    host_options.port = options.port;
    if (options.token_file)
        host_options.token_file = *options.token_file;
    if (auto started = host.start(host_options); !started) {
        base::diag("cannot start the browser host: ", started.error().message);
        return 1;
    }
    // The address carries the token: printed once, for the person who started us.
    std::cout << host.address() << std::endl;
    finish(host.run(), *states, *link);
}

#ifdef VESK_HAVE_GTK
int window(int argc, char** argv) {
    shell::CommandRuntime runtime;
    auto states = std::make_shared<shell::StateRegistry>();
    platform::gtk::DesktopHost host(shell::embedded_assets(), shell::embedded_config());
    shell::Dispatcher own(own_commands(), states, runtime.runtime(), &host);
    shell::Dispatcher framework(shell::framework_command_table(), states, runtime.runtime(), &host);
    shell::CallRouter router(own, framework);
    host.set_router([&router](shell::Call call) { router.route(std::move(call)); });
    if (auto opened = host.open(argc, argv); !opened) {
        base::diag("error while running " + shell::embedded_config().product_name + ": ",
                   opened.error().message);
        return 1;
    }
    auto link = std::make_shared<shell::HostLink>(host);
    host.set_close_handler([states, link] { return shell::handle_close_request(*states, *link); });
    if (!start_up(link, *states)) {
        link->detach();
        return 1;
    }
    exit_on_stop_signal(host);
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
    block_stop_signals();
    if (options->serve)
        return serve(*options);
#ifdef VESK_HAVE_GTK
    return window(argc, argv);
#else
    base::diag("this build has no window; start it with --serve");
    return 2;
#endif
}
