/*
 * Turns the page's requests to play or stop notes and patterns into commands for the audio engine.
 * A handler reads its arguments, checks the numbers where it has notes or a pattern, and hands one
 * command to the engine; the first failure ends the call before anything is sent. The answer is
 * null and tells that the command was handed over, not that anything has sounded.
 */
#include "commands/synth_commands.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "audio/engine_command.hpp"
#include "base/json/read.hpp"
#include "records/enumerations.hpp"
#include "records/notes.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// JSON text, since an answer is the payload itself; an empty string would not be valid JSON.
const std::string kNull = "null";

// Times beyond an hour are no audition; the limit keeps frame counts small.
constexpr double kLongestSeconds = 3600.0;
// Beats beyond this are no pattern.
constexpr double kLongestBeats = 1e6;

// Both ends are included. NaN and the infinities fail whatever the bounds are.
bool within(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

// Shared by timed notes and pattern notes. Pitch is a float, so values between whole numbers, such
// as 60.5, pass.
base::Result<> check_pitch_and_velocity(float note, float velocity) {
    if (!within(note, 0.0, 127.0))
        return base::fail("A note's pitch must be a number from 0 to 127");
    if (!within(velocity, 0.0, 1.0))
        return base::fail("A note's velocity must be a number from 0 to 1");
    return {};
}

// What the notes of one call may sound for together, each note's length counted: the
// synthesiser's work for them.
constexpr double kLongestSoundSeconds = 3600.0;
// A pattern's notes together, in lengths of the pattern: as many voices on average as
// the synthesiser sounds at once.
constexpr double kMostPatternVoices = 64.0;

// Each note is checked before its length is added, so the sum is made of finite numbers that
// aren't negative. Two notes of 2000 seconds pass one by one, but their 4000 together are over
// 3600 and refuse the call, even if they overlap. Exactly 3600 passes.
base::Result<> check_notes(const std::vector<records::NoteEvent>& notes) {
    double sounding = 0.0;
    for (const records::NoteEvent& n : notes) {
        VESK_TRY(check_pitch_and_velocity(n.note, n.velocity));
        if (!within(n.at, 0.0, kLongestSeconds) || !within(n.length, 0.0, kLongestSeconds))
            return base::fail(
                "A note's start and length must be numbers of seconds from 0 to 3600");
        sounding += n.length;
    }
    if (sounding > kLongestSoundSeconds)
        return base::fail("The notes of one call can sound for at most an hour together");
    return {};
}

// Unlike the fixed hour for timed notes, the limit on the sum grows with the pattern: 4 beats
// allow 64 * 4 = 256 beats of notes, and 257 are refused.
base::Result<> check_sequence(const records::Sequence& s) {
    if (!within(s.beats, 0.0, kLongestBeats))
        return base::fail("A pattern's length must be a number of beats from 0 to 1000000");
    // The tempo has to be finite; the limits on notes are in beats and don't depend on it.
    if (!std::isfinite(s.bpm))
        return base::fail("A pattern's tempo must be a number");
    double sounding = 0.0;
    for (const records::SeqNote& n : s.notes) {
        VESK_TRY(check_pitch_and_velocity(n.note, n.velocity));
        // A note may start before the pattern does, so the start can be negative; the length
        // can't.
        if (!within(n.start, -kLongestBeats, kLongestBeats)
            || !within(n.length, 0.0, kLongestBeats))
            return base::fail("A note's start and length must be numbers of beats within 1000000");
        sounding += n.length;
    }
    // A pattern of no length plays nothing, whatever its notes hold.
    if (s.beats > 0.0 && sounding > kMostPatternVoices * s.beats)
        return base::fail(
            "A pattern's notes can sound together for at most 64 times the pattern's length");
    return {};
}

// Takes the command by value so that notes can be moved through to the engine without a copy.
Answer send(const AppState& state, audio::EngineCommand command) {
    audio::send_engine_command(state.engine, std::move(command));
    return kNull;
}

Answer play_notes(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto notes, ctx.arg("notes", records::read_note_events));
    VESK_TRY_ASSIGN(auto preset, ctx.arg("preset", records::read_preset));
    // The check has to come before the notes are moved into the command, which leaves the vector
    // without them.
    VESK_TRY(check_notes(notes));
    return send(*state, audio::PlayNotes{std::move(notes), preset});
}

Answer stop_notes(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return send(*state, audio::StopNotes{});
}

// The pattern brings its notes and tempo in one argument; no preset is read beside it.
Answer play_sequence(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto sequence, ctx.arg("sequence", records::read_sequence));
    VESK_TRY(check_sequence(sequence));
    return send(*state, audio::PlaySequence{std::move(sequence)});
}

Answer stop_sequence(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return send(*state, audio::StopSequence{});
}

// Sets a preset and carries no notes, so there are no ranges to check here.
Answer set_midi_voice(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto preset, ctx.arg("preset", records::read_preset));
    return send(*state, audio::SetMidiVoice{preset});
}

}  // namespace

// The handlers are local to this source, so these entries are the way to reach them. They are
// appended, and entries already in the list stay.
void register_synth_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"play_notes", play_notes});
    entries.push_back({"stop_notes", stop_notes});
    entries.push_back({"play_sequence", play_sequence});
    entries.push_back({"stop_sequence", stop_sequence});
    entries.push_back({"set_midi_voice", set_midi_voice});
}

}  // namespace vesk::commands
