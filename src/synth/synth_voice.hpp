#pragma once
// synth/synth_voice.hpp: the built-in synthesiser's one voice and its three presets:
// "keys" (two-operator FM), "pad" (two detuned triangles over a sine an octave down)
// and "pluck" (a Karplus-Strong string). Voices are built on the engine thread and
// rendered under the mixer lock on the device's thread, or offline into a buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/enumerations.hpp"

namespace vesk::synth {

struct SynthVoice {
    std::optional<std::uint64_t> scheduled_start;  // absolute mixer frame (sequence notes)
    std::vector<float> string;                     // pluck's delay line; empty otherwise
    std::uint64_t delay = 0;                       // frames to wait before the start
    std::uint64_t length = 0;                      // frames until the release
    std::uint64_t elapsed = 0;                     // frames since the start
    std::uint64_t string_pos = 0;
    float freq = 440.0f;
    float velocity = 0;
    float env = 0;
    float phase_a = 0;
    float phase_b = 0;
    float phase_sub = 0;
    float last = 0;
    float allpass_coef = 0;
    float allpass_x = 0;
    float allpass_y = 0;
    float feedback = 1.0f;
    float index_decay = 1.0f;  // keys: exp(-t / 0.3), kept per frame
    bool from_sequence = false;
    bool released = false;
    records::Preset preset = records::Preset::kKeys;
    // Kept by the mixer, which renders a note ahead into a ring of its own so that it can
    // step back over frames without stepping the note back (audio/note_rings.hpp). All
    // are absolute frames of the mixer; `ahead` stays empty elsewhere.
    std::vector<float> ahead;       // interleaved stereo, frame f at slot f % its frames
    std::uint64_t placed = 0;       // where the mixer took the voice in
    std::uint64_t until = 0;        // rendered up to here
    std::uint64_t start_frame = 0;  // placed plus the delay it had then
    std::uint32_t fade_in = 0;      // frames of a release spliced in left to fade in
    bool rendered_out = false;      // nothing more to render; kept while it may be heard
};

// The process-wide noise seed: each call returns the current value and advances it by
// 1831565813 (wrapping), starting at 2654435769.
std::uint32_t next_seed() noexcept;

// A voice for MIDI note `pitch` (fractional allowed) lasting `length` frames before its
// release (at least 10 ms). The pitch is limited to 0..127 (not a number: 0) so that
// no input can size the pluck's delay line beyond a low note's period.
SynthVoice synth_voice_new(float pitch, std::uint64_t length, float velocity,
                           records::Preset preset, std::uint32_t rate, std::uint32_t seed);

// Adds up to `frames` frames of the voice into `buffer` (interleaved stereo holding
// `values` floats) and advances it. True when the voice has finished (released and
// below 0.001). Real-time safe: no allocation.
bool synth_voice_render(SynthVoice& voice, float* buffer, std::size_t values, std::size_t frames,
                        float rate) noexcept;

inline bool synth_voice_finished(const SynthVoice& v) noexcept {
    return v.released && v.env < 0.001f;
}

// Frames from its start after which a new voice has surely finished: its length, when
// the release begins at the latest, then the release's fall from at most 1 to 0.001.
std::uint64_t synth_voice_frames_bound(const SynthVoice& voice, std::uint32_t rate) noexcept;

// No frame of a new voice adds more than this to either channel at an envelope of 1.
float synth_voice_peak_bound(const SynthVoice& voice) noexcept;

// The envelope of a new voice stays at or below this from `frame` (after its start) on.
float synth_voice_level_bound(const SynthVoice& voice, std::uint64_t frame,
                              std::uint32_t rate) noexcept;

// A note of an offline render or of the sequencer, in frames.
struct ScheduledNote {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    float pitch = 0;
    float velocity = 0;
};

// Renders every note that starts inside the buffer (`values` floats, interleaved
// stereo) from its start frame on, release included, cut at the buffer's end.
void render_synth_notes(std::span<const ScheduledNote> notes, records::Preset preset,
                        std::uint32_t rate, float* buffer, std::size_t values);

}  // namespace vesk::synth
