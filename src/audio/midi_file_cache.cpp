// Loaded MIDI files for both MIDI paths, and what a file and the play parameters say
// about its drums, its beat and its transposition.

#include <algorithm>
#include <cmath>

#include "audio/engine_midi.hpp"
#include "base/saturating.hpp"
#include "dsp/rate_pitch.hpp"
#include "midi/drum_class.hpp"

namespace vesk::audio {

// A hit needs both the path and the stamp to match, so a changed file is read again. The file is
// parsed with the lock released, so lookups of other files do not wait for it. A failed load
// leaves no entry behind.
base::Result<std::shared_ptr<const midi::MidiFile>> MidiFileCache::load(
    const std::filesystem::path& path) {
    // Taken before the read: if the file changes meanwhile, the entry keeps the older stamp and
    // the next load misses.
    const auto stamp = file_stamp(path);
    {
        std::lock_guard lock(mu_);
        for (const Entry& e : entries_)
            if (e.path == path && e.stamp == stamp)
                return e.file;
    }
    auto loaded = midi::load_midi_file(path);
    if (!loaded)
        return base::fail(loaded.error());
    auto file = std::make_shared<const midi::MidiFile>(std::move(*loaded));
    std::lock_guard lock(mu_);
    ++reads_;
    entries_.push_front({path, stamp, file});
    // New entries go in front, so this drops those loaded longest ago; a hit does not move an
    // entry forward.
    if (entries_.size() > kEntries)
        entries_.resize(kEntries);
    return file;
}

// A single note on channel 9 settles the mode for the whole file, whatever the part says.
std::uint8_t drum_notes_of(const midi::MidiFile& file, const std::optional<std::string>& part) {
    for (const midi::MidiNote& n : file.notes)
        if (n.channel == 9)
            return midi::kDrumModeChannel10;
    return part && *part == "Drums" ? midi::kDrumModeAll : midi::kDrumModeNone;
}

MidiTiming midi_timing(const midi::MidiFile& file, const records::ProcessParams& params) {
    MidiTiming t;
    // 120 beats per minute gives 0.5 s per beat, which is also the value without a positive tempo.
    t.beat = file.tempo && *file.tempo > 0 ? 60.0 / *file.tempo : 0.5;
    if (params.beat && *params.beat > 0.01 && std::isfinite(*params.beat))
        t.beat = *params.beat;
    t.rate = std::isnan(params.rate) ? 1.0 : dsp::clamp_rate(params.rate);
    t.transpose = base::saturating_cast<std::int32_t>(std::round(params.semitones));
    return t;
}

}  // namespace vesk::audio
