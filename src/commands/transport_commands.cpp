/*
 * Turns the transport commands of the page into messages for the audio engine. A handler reads the
 * app state and its arguments, returns the first error it meets, and otherwise sends one message
 * and answers null without waiting for the engine. The steering commands go through `send`; `play`
 * alone touches more, as it looks up the sample's file, gathers a drum kit for a MIDI clip, and
 * has the play counted and the analysis requested. The handlers keep no state of their own between
 * calls.
 */
#include "commands/transport_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "audio/engine_command.hpp"
#include "base/json/read.hpp"
#include "commands/midi_port_commands.hpp"
#include "commands/output_device_commands.hpp"
#include "commands/sample_lookups.hpp"
#include "db/play_counts.hpp"
#include "indexer/job_queue.hpp"
#include "midi/midi_path.hpp"
#include "midi_kit/kit_setting.hpp"
#include "midi_kit/kit_slot.hpp"
#include "records/enumerations.hpp"
#include "records/midi_settings.hpp"
#include "records/process_params.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// JSON text, not an empty answer: handlers return their result already serialised.
const std::string kNull = "null";

// Steering messages take their value as sent: no clamping here (the engine guards
// against non-finite values itself).
Answer send(const AppState& state, audio::EngineCommand command) {
    // `command` is taken by value so that each caller can pass its message type directly and have
    // it moved on.
    audio::send_engine_command(state.engine, std::move(command));
    return kNull;
}

// The kit in role order, one entry for each role that has a sample; a role whose
// lookups fail is left out. The category tells the engine whether the whole clip is
// drums.
audio::PlayKit midi_part(const AppState& state, std::int64_t id) {
    audio::PlayKit kit;
    // Read once before the loop, so that all roles are resolved against the same stored choices.
    const records::MidiKit choices = midi_kit::read_midi_kit_setting(*state.db);
    // The index is cast to the role, so `kDrumRoleNames` must list the names in the order of the
    // `DrumRole` values, without gaps.
    for (std::size_t role = 0; role < std::size(records::kDrumRoleNames); ++role) {
        if (auto slot = midi_kit::kit_slot_for_role(*state.db, choices,
                                                    static_cast<records::DrumRole>(role)))
            kit.slots.push_back(std::move(*slot));
    }
    // The category of the clip `id` itself, not of a sample in the kit.
    kit.part = sample_category(state, id);
    return kit;
}

// Only the path lookup can refuse a play; the kit, the play count and the analysis
// request fail silently, and the engine reports a file it cannot open itself.
Answer play(CommandContext& ctx) {
    // Everything that can refuse comes first. A bad argument or an unknown sample returns here,
    // before a message is sent, a play counted or an analysis requested.
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto id, ctx.arg("id", json::read_i64));
    // Null and a missing key both give no start, which is passed on as such and not turned into 0.
    VESK_TRY_ASSIGN(auto start, ctx.optional_arg("start", json::read_f64));
    VESK_TRY_ASSIGN(auto looping, ctx.arg("looping", json::read_bool));
    VESK_TRY_ASSIGN(auto params, ctx.optional_arg("params", records::read_process_params));
    VESK_TRY_ASSIGN(auto path, resolve_sample_path(*state, id));

    audio::Play message;
    message.id = id;
    message.start = start;
    message.looping = looping;
    // Without "params" the sample plays with the defaults, such as rate 1.0 and crossfade 0.01.
    message.params = params.value_or(records::ProcessParams{});
    // Must come before `path` is moved into the message below. The kit is attached even when no
    // role found a sample, so the engine can tell a MIDI file from a sound file.
    if (midi::is_midi_path(path.native()))
        message.kit = midi_part(*state, id);
    message.path = std::move(path);
    audio::send_engine_command(state->engine, std::move(message));

    db::record_play_later(state->db, id);
    // The app state may have no indexer; the sample then plays without the analysis request.
    if (state->indexer)
        indexer::request_analysis_now(*state->indexer, id);
    return kNull;
}

Answer pause(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return send(*state, audio::Pause{});
}
Answer resume(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return send(*state, audio::Resume{});
}
Answer stop(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return send(*state, audio::Stop{});
}

// A negative position such as -2.5 reaches the engine as it is.
Answer seek(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto position, ctx.arg("position", json::read_f64));
    return send(*state, audio::Seek{position});
}

Answer set_loop(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto looping, ctx.arg("looping", json::read_bool));
    return send(*state, audio::SetLoop{looping});
}

// Here "params" is required, unlike in `play`. The message carries a whole set, not a change to
// the current one: {"rate": 0.5} also sends crossfade 0.01, the default.
Answer set_params(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto params, ctx.arg("params", records::read_process_params));
    return send(*state, audio::SetParams{std::move(params)});
}

Answer set_click(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto on, ctx.arg("on", json::read_bool));
    return send(*state, audio::SetClick{on});
}

Answer set_volume(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    // Read as a 32-bit float, the type the message holds; 1.7 is above full volume and still
    // passes.
    VESK_TRY_ASSIGN(auto volume, ctx.arg("volume", json::read_f32));
    return send(*state, audio::SetVolume{volume});
}

}  // namespace

// The strings are the names by which the page calls the commands, so renaming one here breaks its
// callers.
void register_transport_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"play", play});
    entries.push_back({"pause", pause});
    entries.push_back({"resume", resume});
    entries.push_back({"stop", stop});
    entries.push_back({"seek", seek});
    entries.push_back({"set_loop", set_loop});
    entries.push_back({"set_params", set_params});
    entries.push_back({"set_click", set_click});
    entries.push_back({"set_volume", set_volume});
    register_output_device_commands(entries);
    register_midi_port_commands(entries);
}

}  // namespace vesk::commands
