/*
 * Four command handlers read their arguments from the call's context and answer with JSON text.
 * Both kit handlers end in one shared listing, so a change answers in the same form as a query.
 * Reading a clip looks up the path and category first, then joins a table of reads shared by the
 * calls, and the answer arrives later from the blocking pool. Saving resolves its folder first,
 * then encodes the notes and claims a file name on the blocking pool.
 */
#include "commands/midi_clip_commands.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "base/json/read.hpp"
#include "commands/file_reads.hpp"
#include "commands/sample_lookups.hpp"
#include "midi/clip_notes.hpp"
#include "midi/drum_class.hpp"
#include "midi/midi_file.hpp"
#include "midi/midi_writer.hpp"
#include "midi_kit/kit_setting.hpp"
#include "midi_kit/kit_slot.hpp"
#include "records/enumerations.hpp"
#include "records/json_text.hpp"
#include "records/midi_results.hpp"
#include "records/notes.hpp"
#include "render/file_names.hpp"
#include "render/midi_save.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// The seven slots in role order; the first database failure ends the listing.
Answer kit_listing(const AppState& state) {
    // Read once, so that each slot of one listing is built from the same setting.
    const records::MidiKit kit = midi_kit::read_midi_kit_setting(*state.db);
    json::Writer w;
    w.begin_array();
    // The index is cast straight to a DrumRole, so the order of kDrumRoleNames has to match the
    // enum's values.
    for (std::size_t role = 0; role < std::size(records::kDrumRoleNames); ++role) {
        VESK_TRY_ASSIGN(auto slot, midi_kit::build_kit_slot(*state.db, kit,
                                                            static_cast<records::DrumRole>(role)));
        midi_kit::write_json(w, slot);
    }
    w.end_array();
    return w.take();
}

Answer midi_kit_command(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return kit_listing(*state);
}

// Both arguments are read before the setting is touched, so a bad one changes nothing. A missing
// "sampleId" reaches set_kit_sample as an empty optional. The listing is built after the change
// was accepted, so an error from it does not mean the change was refused.
Answer set_midi_kit(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto role, ctx.arg("role", records::read_drum_role));
    VESK_TRY_ASSIGN(auto sample_id, ctx.optional_arg("sampleId", json::read_i64));
    VESK_TRY(midi_kit::set_kit_sample(*state->db, role, sample_id));
    return kit_listing(*state);
}

base::Result<records::MidiClip> midi_clip_blocking(const std::filesystem::path& path,
                                                   const std::optional<std::string>& category) {
    auto file = midi::load_midi_file(path);
    if (!file)
        return base::fail("Couldn't read this MIDI file: " + file.error().message);
    // Channels count from 0, so 9 is MIDI channel 10, the usual drum channel. One note there
    // selects the channel mode, whatever the category says; the "Drums" category only decides for
    // files with no such note.
    std::uint8_t drum_mode = midi::kDrumModeNone;
    for (const midi::MidiNote& n : file->notes)
        if (n.channel == 9)
            drum_mode = midi::kDrumModeChannel10;
    if (drum_mode == midi::kDrumModeNone && category && *category == "Drums")
        drum_mode = midi::kDrumModeAll;
    std::array<bool, 16> channels{};
    const auto notes = midi::clip_notes(file->notes, drum_mode, channels);
    records::MidiClip clip;
    clip.notes.reserve(notes.size());
    for (const midi::ClipNote& n : notes)
        clip.notes.push_back({n.start, n.length, n.pitch, n.velocity, n.drum});
    clip.beats = file->length_beats;
    clip.bar_beats = file->beats_per_bar;
    clip.tracks = file->track_count;
    // clip_notes was handed the flags to fill; flags 0 and 9 set add 2 to the count.
    for (bool used : channels)
        clip.channels += used ? 1 : 0;
    return clip;
}

// One read per row at a time, whichever calls ask for it.
FileReads<std::string>& midi_clip_reads() {
    // A function-local static: the first call creates the table and later calls join the reads it
    // already holds.
    static FileReads<std::string> reads;
    return reads;
}

// A read of the file waits for its drive, so it runs on the blocking pool, and the
// call is answered from there.
Answer midi_clip(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto path, resolve_sample_path(*state, id));
    auto category = sample_category(*state, id);
    // The category belongs in the key because it can change the drum mode, and so the clip. A
    // missing and an empty category share a key, which is harmless: neither equals "Drums". The
    // key must be built before the next statement moves path and category away.
    const std::string key =
        std::to_string(id) + '\n' + path.native() + '\n' + category.value_or("");
    // The closure owns its path and category, since it can run after this handler has returned.
    auto read = [path = std::move(path), category = std::move(category)]() -> Answer {
        VESK_TRY_ASSIGN(auto clip, midi_clip_blocking(path, category));
        return records::to_json_text(clip);
    };
    const shell::LaterAnswer later = ctx.answer_later();
    VESK_TRY(midi_clip_reads().join(key, later, std::move(read),
                                    [later](const Answer& clip) { later.answer(clip); }));
    // Only a placeholder: the clip, or the error of its read, goes out through `later`.
    return std::string();
}

Answer save_midi(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto notes, ctx.arg("notes", records::read_seq_notes));
    VESK_TRY_ASSIGN(auto beats, ctx.arg("beats", json::read_f64));
    VESK_TRY_ASSIGN(auto bpm, ctx.arg("bpm", json::read_f64));
    VESK_TRY_ASSIGN(auto name, ctx.arg("name", json::read_string));
    VESK_TRY_ASSIGN(auto label, ctx.arg("label", json::read_string));
    const auto folder = shell::resolve_saved_sounds_dir(*state) / "Renders";
    // A file write: on the blocking pool, not on a command worker.
    return ctx.blocking([=]() -> Answer {
        // The closure holds copies of the arguments and the folder, so it needs nothing from the
        // handler's frame.
        const auto bytes = midi::write_midi_file(notes, beats, bpm, name);
        VESK_TRY_ASSIGN(auto path,
                        render::unique_midi_path(
                            folder, render::variation_file_name(name, label, "mid"), bytes));
        json::Writer w;
        w.string(path.string());
        return w.take();
    });
}

}  // namespace

void register_midi_clip_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"midi_kit", midi_kit_command});
    entries.push_back({"set_midi_kit", set_midi_kit});
    entries.push_back({"midi_clip", midi_clip});
    entries.push_back({"save_midi", save_midi});
}

}  // namespace vesk::commands
