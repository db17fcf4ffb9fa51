/*
 * Answers the commands that list MIDI ports, change the clock and output settings, and play a
 * test. Each handler takes its managed state and arguments from the context first, then hands slow
 * work to the blocking pool as a closure holding its own copies of handles and values. The two
 * setters share one order: take the setting's lock, validate, read the stored value, apply to the
 * owning thread, store. Whatever fails after validation sends the stored value back to that
 * thread. Errors leave through the returned result.
 */
#include "commands/midi_port_commands.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/engine_command.hpp"
#include "db/settings.hpp"
#include "midi_clock/clock_follower.hpp"
#include "midi_clock/clock_setting.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "midi_out/midi_output_setting.hpp"
#include "records/json_text.hpp"
#include "records/midi_results.hpp"
#include "records/midi_settings.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/startup.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// Keep two changes of one setting from interleaving their apply, restore and store.
std::mutex midi_clock_setting_lock;
// Separate from the clock's lock, so a clock change waiting on a slow follower does not hold up an
// output change.
std::mutex midi_output_setting_lock;

// A missing layer is a system without MIDI ports.
struct NoInPorts final : midi_clock::MidiInPortLayer {
    std::vector<std::optional<std::string>> input_ports() override { return {}; }
    tl::expected<std::unique_ptr<midi_clock::MidiInConnection>, midi_clock::ListenError> open_input(
        std::string_view, std::string_view, midi_clock::MidiInCallback) override {
        return tl::unexpected(midi_clock::ListenError{true, {}});
    }
};
struct NoOutPorts final : midi_out::MidiOutPortLayer {
    std::vector<std::optional<std::string>> output_ports() override { return {}; }
    tl::expected<std::unique_ptr<midi_out::MidiOutConnection>, midi_out::PortOpenError> open_output(
        std::string_view, std::string_view) override {
        return tl::unexpected(midi_out::PortOpenError{true, {}});
    }
};

// Never returns null, so the closures dereference the layer unchecked. The shared pointer they
// capture keeps the layer alive while they run.
std::shared_ptr<midi_clock::MidiInPortLayer> in_ports(const shell::StartupDevices& devices) {
    if (devices.midi_in_ports)
        return devices.midi_in_ports;
    return std::make_shared<NoInPorts>();
}
std::shared_ptr<midi_out::MidiOutPortLayer> out_ports(const shell::StartupDevices& devices) {
    if (devices.midi_out_ports)
        return devices.midi_out_ports;
    return std::make_shared<NoOutPorts>();
}

// The view borrows from the argument and must not outlive it. The callers below pass a temporary,
// which lasts until the enclosing read call has returned. An absent setting stays absent instead
// of becoming empty text.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

// With nothing stored this gives follow false and no port, so callers need no separate case for a
// first run.
records::MidiClock stored_midi_clock(db::Db& db) {
    return midi_clock::read_midi_clock_setting(
        as_view(db::get_setting(db, records::kMidiClockKey)));
}
// With nothing stored this gives a disabled output with no port and channel 1. A stored null
// channel stays null, which is a different setting from 1.
records::MidiOutput stored_midi_output(db::Db& db) {
    return midi_out::read_midi_output_setting(
        as_view(db::get_setting(db, records::kMidiOutputKey)));
}

// A handle built without a follower has no status to read: the follower is off.
records::DawClock follower_status(const midi_clock::ClockFollowerHandle& follower) {
    if (!follower.status)
        return {};
    return midi_clock::clock_follower_status(follower);
}

Answer midi_inputs(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto devices, ctx.state<shell::StartupDevices>("devices"));
    auto midi_inputs_blocking =
        [ports = in_ports(*devices)]() -> base::Result<std::vector<std::string>> {
        return midi_clock::midi_input_port_names(*ports);
    };
    VESK_TRY_ASSIGN(auto names, ctx.blocking(std::move(midi_inputs_blocking)));
    records::MidiInputs result;
    result.ports = std::move(names);
    // Setting and status are read once the listing is back, so a change finished in the meantime
    // shows. No setting lock is taken, so listing does not wait for a change in progress.
    result.current = stored_midi_clock(*state->db);
    result.status = follower_status(state->clock_follower);
    return records::to_json_text(result);
}

Answer set_midi_clock(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto devices, ctx.state<shell::StartupDevices>("devices"));
    VESK_TRY_ASSIGN(auto clock, ctx.arg("clock", records::read_midi_clock));
    auto set_midi_clock_blocking = [follower = state->clock_follower, db = state->db,
                                    ports = in_ports(*devices),
                                    clock = std::move(clock)]() -> Answer {
        // Held until the closure returns, including the wait for the follower's answer, so the
        // value read as stored below is still the right one to hand back.
        std::lock_guard lock(midi_clock_setting_lock);
        // A refusal here returns before the follower hears anything. Port names match by exact
        // case: "daw:clock" is refused when "DAW:clock" is listed. With follow false, an unlisted
        // port passes.
        VESK_TRY(midi_clock::validate_midi_clock(clock, *ports));
        const records::MidiClock stored = stored_midi_clock(*db);
        // No answer in time counts as a failure too, and the request may still be in the
        // follower's queue. Sending the stored clock behind it makes that the last one the
        // follower takes. The result of handing back is dropped, so the caller gets the first
        // error.
        if (auto applied = midi_clock::apply_midi_clock(follower, clock); !applied) {
            (void)midi_clock::apply_midi_clock(follower, stored);
            return base::fail(std::move(applied.error()));
        }
        // By now the follower already runs on the new clock, so a failed write must undo that as
        // well.
        if (auto saved =
                db::set_setting(*db, records::kMidiClockKey, records::serialize_midi_clock(clock));
            !saved) {
            (void)midi_clock::apply_midi_clock(follower, stored);
            return base::fail(std::move(saved.error()));
        }
        return std::string("null");
    };
    return ctx.blocking(std::move(set_midi_clock_blocking));
}

Answer midi_outputs(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto devices, ctx.state<shell::StartupDevices>("devices"));
    auto midi_outputs_blocking =
        [ports = out_ports(*devices)]() -> base::Result<std::vector<std::string>> {
        return midi_out::midi_output_port_names(*ports);
    };
    VESK_TRY_ASSIGN(auto names, ctx.blocking(std::move(midi_outputs_blocking)));
    records::MidiOutputs result;
    result.ports = std::move(names);
    result.current = stored_midi_output(*state->db);
    return records::to_json_text(result);
}

// The engine learns of the output only once it is stored, so it never plays to a
// port the setting does not name.
Answer set_midi_output(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto devices, ctx.state<shell::StartupDevices>("devices"));
    VESK_TRY_ASSIGN(auto output, ctx.arg("output", records::read_midi_output));
    auto set_midi_output_blocking = [engine = state->engine, db = state->db,
                                     ports = out_ports(*devices),
                                     output = std::move(output)]() -> Answer {
        std::lock_guard lock(midi_output_setting_lock);
        // The channel is checked even when the output is off: channel 0 is refused with enabled
        // false, while null passes and leaves each note on its file's channel.
        VESK_TRY(midi_out::validate_midi_output(output, *ports));
        const records::MidiOutput stored = stored_midi_output(*db);
        // Success does not prove the port can be opened, since MIDI out opens it when first
        // needed. A busy port passes here and is stored.
        if (auto applied = midi_out::set_midi_out(engine.midi_out, output); !applied) {
            (void)midi_out::set_midi_out(engine.midi_out, stored);
            return base::fail(std::move(applied.error()));
        }
        if (auto saved = db::set_setting(*db, records::kMidiOutputKey,
                                         records::serialize_midi_output(output));
            !saved) {
            (void)midi_out::set_midi_out(engine.midi_out, stored);
            return base::fail(std::move(saved.error()));
        }
        // Sent while the lock is still held, so two changes reach the engine in the order they
        // were stored.
        audio::send_engine_command(engine, audio::SetMidiOutput{output});
        return std::string("null");
    };
    return ctx.blocking(std::move(set_midi_output_blocking));
}

// Uses the output the MIDI-out thread last took and does not read the setting. It fails when that
// output is off, and it is where a busy port first shows.
Answer test_midi_output(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    auto test_midi_output_blocking = [midi_out = state->engine.midi_out]() -> Answer {
        VESK_TRY(midi_out::test_midi_out(midi_out));
        return std::string("null");
    };
    return ctx.blocking(std::move(test_midi_output_blocking));
}

}  // namespace

void register_midi_port_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"midi_inputs", midi_inputs});
    entries.push_back({"set_midi_clock", set_midi_clock});
    entries.push_back({"midi_outputs", midi_outputs});
    entries.push_back({"set_midi_output", set_midi_output});
    entries.push_back({"test_midi_output", test_midi_output});
}

}  // namespace vesk::commands
