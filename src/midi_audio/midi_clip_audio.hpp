#pragma once
// midi_audio/midi_clip_audio.hpp: a MIDI clip turned into audio:
// its melodic notes through the synthesiser, its drum notes through the one-shot
// samples of the drum kit. The engine plays the result like a sample and renders it
// again when the preset, the transposition, the tempo or the looping flag change.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "midi/midi_file.hpp"
#include "records/enumerations.hpp"
#include "records/process_params.hpp"

namespace vesk::midi_audio {

// One kit sample: interleaved stereo at the render rate, shared read-only.
struct KitSound {
    records::DrumRole role = records::DrumRole::kKick;
    std::shared_ptr<const std::vector<float>> samples;
};

// What a clip is rendered from.
struct MidiAudioSource {
    records::ProcessParams params;  // as sent with Play or the latest SetParams
    std::vector<KitSound> kit;
    double beat_length = 0.5;  // seconds per beat at the playback rate
    std::int32_t transpose = 0;
    records::Preset preset = records::Preset::kKeys;
    bool looping = false;
    std::shared_ptr<const midi::MidiFile> file;
    std::uint8_t drum_notes = 0;  // midi::kDrumModeNone, kDrumModeChannel10, kDrumModeAll
};

struct ClipAudio {
    std::vector<float> samples;  // interleaved stereo
    std::uint32_t sample_rate = 0;
};

// Never fails: roles without a kit sample stay silent. The clip lasts its bars at the
// beat length (at most 900 s); with looping the 2 s tail is folded onto its start,
// without it the sound that rings past the clip's end is kept. The whole clip in one
// piece; ClipRender (clip_render.hpp) renders the same frames piece by piece.
ClipAudio render_midi_clip_audio(const MidiAudioSource& source, std::uint32_t rate);

// The note selections, exposed for tests: start frames on a beat of `beat_frames`.
struct ClipDrumHit {
    std::uint64_t start = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
};
std::vector<ClipDrumHit> clip_drum_notes(const midi::MidiFile& file, std::uint8_t drum_notes,
                                         double beat_frames, std::uint64_t clip_frames);
std::vector<std::uint64_t> closed_hat_starts(std::span<const ClipDrumHit> hits);

// A drum note's sample transposition in semitones: the toms 41 43 45 47 48 50 play
// -5 -3 -1 +1 +3 +5; every other pitch 0.
int tom_semitones(std::uint8_t pitch);

}  // namespace vesk::midi_audio
