/*
 * Each handler takes the AppState and its arguments from the call, then either acts on the shared
 * capture slot at once or hands the work to ctx.blocking. The slot, state->capture, is what
 * arming, option changes, recording and stopping have in common. Answers are JSON text, with
 * "null" where there is nothing to report.
 */
#include "commands/capture_commands.hpp"

#include <string>
#include <utility>

#include "base/json/writer.hpp"
#include "capture/capture_sources.hpp"
#include "capture/take_events.hpp"
#include "records/capture.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/app_take_context.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

constexpr const char* kNoRecording = "Recording isn't available here";

Answer record_sources(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    auto device = state->capture_device;
    if (!device)
        return base::fail(kNoRecording);
    // The lambda holds its own copy of the device and captures neither state nor ctx.
    return ctx.blocking([device]() -> Answer {
        json::Writer w;
        capture::write_json(w, capture::capture_sources(*device));
        return w.take();
    });
}

Answer arm_take(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto source, ctx.arg("source", records::read_source_spec));
    VESK_TRY_ASSIGN(auto options, ctx.arg("options", records::read_take_options));
    // Listing needs the device alone; arming needs the link as well. Arguments are read first, so
    // a bad one is reported ahead of this failure.
    if (!state->capture_device || !state->link)
        return base::fail(kNoRecording);
    capture::TakeContext context = shell::app_take_context(state->link, *state);
    capture::CaptureEnvironment environment;
    environment.device = state->capture_device;
    environment.waits = state->capture_waits;
    // Source and context are moved out of the captures inside the body, hence `mutable`; the
    // lambda is good for one run.
    return ctx.blocking([slot = state->capture, source = std::move(source), options,
                         context = std::move(context),
                         environment = std::move(environment)]() mutable -> Answer {
        auto notice = capture::arm_capture(*slot, std::move(source), options, std::move(context),
                                           environment);
        // An empty notice means the take was armed. A notice, as for a device that isn't there, is
        // a successful answer too, not a failed command.
        if (!notice)
            return std::string("null");
        json::Writer w;
        capture::write_json(w, *notice);
        return w.take();
    });
}

Answer set_take_options(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto options, ctx.arg("options", records::read_take_options));
    // With nothing armed this still answers null, so the page may send options at any time.
    capture::capture_set_options(*state->capture, options);
    return std::string("null");
}

Answer record_take_now(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    capture::capture_record_now(*state->capture);
    return std::string("null");
}

Answer stop_take(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    // stop_capture is given a time to wait, so it runs through ctx.blocking and not in the handler
    // itself.
    return ctx.blocking([slot = state->capture, wait = state->capture_waits.stop]() -> Answer {
        capture::stop_capture(*slot, wait);
        return std::string("null");
    });
}

}  // namespace

void register_capture_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"record_sources", record_sources});
    entries.push_back({"arm_take", arm_take});
    entries.push_back({"set_take_options", set_take_options});
    entries.push_back({"record_take_now", record_take_now});
    entries.push_back({"stop_take", stop_take});
}

}  // namespace vesk::commands
