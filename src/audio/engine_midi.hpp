#pragma once
// audio/engine_midi.hpp (module-private): the engine's note side. The sequencer's
// pattern and beat bookkeeping, a MIDI file sent to the MIDI port (a model of where it
// is; the MIDI-out thread owns the port and the schedule), and the cache of loaded MIDI
// files that both MIDI paths read.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine_command.hpp"
#include "audio/sample_cache.hpp"
#include "base/result.hpp"
#include "midi/midi_file.hpp"
#include "midi_out/midi_out_requests.hpp"
#include "records/notes.hpp"

namespace vesk::audio {

struct EngineState;
struct ClipRendered;
struct LoadedFiles;

inline constexpr std::int64_t kNoBeat = std::numeric_limits<std::int64_t>::min();

struct SequencerState {
    std::optional<records::Sequence> sequence;  // its presence makes the engine wake every 20 ms
    double scheduled_beat = 0;                  // notes before it are in the mixer
    std::uint64_t aligned_voice = 0;            // serial of the voice the clock locked to
    std::int64_t last_beat = kNoBeat;           // the whole beat last reported
};

struct MidiOutPlayback {
    midi_out::PlayTimeline timeline;
    double beat_length = 0.5;  // seconds per beat at the playback rate
    std::int32_t transpose = 0;
    std::shared_ptr<const midi::MidiFile> file;
    std::int64_t id = 0;
    std::uint64_t serial = 0;
    double rate = 1.0;  // clamped to 0.25..4.0
    bool looping = false;
    std::uint8_t drum_notes = 0;
};

// The last 16 MIDI files loaded, newest first, keyed by path, size and nanosecond
// modification time (a file saved again within the same second is read anew). Read on
// the loader threads; the lock is never held while a file is read.
class MidiFileCache {
  public:
    static constexpr std::size_t kEntries = 16;
    base::Result<std::shared_ptr<const midi::MidiFile>> load(const std::filesystem::path& path);
    std::uint64_t reads() const {
        std::lock_guard lock(mu_);
        return reads_;
    }

  private:
    struct Entry {
        std::filesystem::path path;
        std::optional<FileStamp> stamp;
        std::shared_ptr<const midi::MidiFile> file;
    };
    mutable std::mutex mu_;  // guards the entries and the count
    std::deque<Entry> entries_;
    std::uint64_t reads_ = 0;
};

// Which notes of a file are drums: channel 10's when any note lies there, else every
// note when the clip's part is exactly "Drums", else none.
std::uint8_t drum_notes_of(const midi::MidiFile& file, const std::optional<std::string>& part);

// Beat seconds (before the rate), the clamped rate and the rounded transposition of a
// MIDI file played with `params`.
struct MidiTiming {
    double beat = 0.5;
    double rate = 1.0;
    std::int32_t transpose = 0;
};
MidiTiming midi_timing(const midi::MidiFile& file, const records::ProcessParams& params);

// Notes and sequences (sequencer.cpp).
void handle(EngineState& state, const PlayNotes& c);
void handle(EngineState& state, const StopNotes& c);
void handle(EngineState& state, const PlaySequence& c);
void handle(EngineState& state, const StopSequence& c);
void sequencer_tick(EngineState& state);
void release_sequence_voices(EngineState& state);

// A MIDI file played as audio through the synthesiser and the kit (midi_clip_playback.cpp),
// once the file and the kit sounds are loaded.
void start_midi_clip(EngineState& state, const Play& c, LoadedFiles& loaded, bool paused);
void refresh_midi_voices(EngineState& state);
void on_clip_rendered(EngineState& state, const ClipRendered& rendered);

// A MIDI file sent to the MIDI port (midi_out_playback.cpp): what played ends at once,
// the file is loaded, then sent.
void play_midi_out(EngineState& state, const Play& c);
void start_midi_out(EngineState& state, const Play& c, std::shared_ptr<const midi::MidiFile> file,
                    bool paused);
// Takes the playback away and tells the MIDI-out thread to stop; no status.
void end_midi_out_playback(EngineState& state);
void handle_midi_out(EngineState& state, const Pause& c);
void handle_midi_out(EngineState& state, const Resume& c);
void handle_midi_out(EngineState& state, const Stop& c);
void handle_midi_out(EngineState& state, const Seek& c);
void handle_midi_out(EngineState& state, const SetLoop& c);
void handle_midi_out(EngineState& state, const SetParams& c);
void on_midi_output_changed(EngineState& state, const records::MidiOutput& output);
void on_midi_notice(EngineState& state, const midi_out::MidiOutNotice& notice);
void send_midi_notes(EngineState& state);

}  // namespace vesk::audio
