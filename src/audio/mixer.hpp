#pragma once
// audio/mixer.hpp: the one piece of playback state that the engine thread and the output
// device's callback share.
//
// The engine changes a Mixer under SharedMixer::mutex for short, bounded work only (flags,
// gains, parameter copies, adding and releasing voices); everything slow (decoding,
// processing regions, creating and priming stretchers) happens before it takes the lock.
// The device callback only try-locks it and writes silence when it is busy.
//
// mix_voices is real-time code: it never blocks, allocates, frees, logs or throws. Voices
// it removes go to the hand-over's retired rings, or while those are full into `retired`
// (reserved capacity); the engine thread frees both (shared_mixer.hpp). An `Ended`
// report goes through an EndedSink, which never blocks.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/decoded_audio.hpp"
#include "audio/engine_event.hpp"
#include "audio/spsc_ring.hpp"
#include "dsp/processed_region.hpp"
#include "dsp/region_shape.hpp"
#include "dsp/stretcher.hpp"
#include "records/process_params.hpp"
#include "synth/synth_voice.hpp"

namespace vesk::audio {

enum class ReadMode : std::uint8_t { Direct = 0, Varispeed = 1, Stretch = 2 };

struct Voice {
    records::ProcessParams params;  // the mixer reads rate, semitones, formants, beat, rhythm
    ReadMode read_mode = ReadMode::Direct;
    bool formants_applied = false;
    std::uint64_t stretch_pos = 0;
    double stretch_carry = 0;
    double semitones_applied = 0;
    std::unique_ptr<dsp::Stretcher> stretcher;  // read mode Stretch only
    std::shared_ptr<const dsp::ProcessedRegion> region;
    // Set while the region is the file itself, still decoding: the frames come from here
    // (never more than it has published) and `region` only gives the bounds.
    std::shared_ptr<const DecodedAudio> source;
    // With `source`: the region, gain and fades, applied frame by frame as it is read;
    // taken again from the final length once the decode has ended with another one.
    std::optional<dsp::RegionShape> shape;
    std::uint64_t shape_source_frames = 0;  // the source length `shape` was taken for
    std::int64_t id = 0;
    double position = 0;  // frames of `region`
    std::uint64_t serial = 0;
    double time_scale = 1.0;
    float gain = 0;
    float target = 1.0f;
    bool looping = false;
    bool released = false;
    // Output frames rendered since the engine placed the voice, the source frames it
    // moved over in them, and the mixer frame its last block ended at: how far it can be
    // stepped back (mixer_rewind.hpp).
    std::uint64_t rendered = 0;
    double rendered_span = 0;
    std::uint64_t rendered_until = 0;
};

struct ClickEvent {
    std::uint64_t frame = 0;
    bool accent = false;
};

struct ClickClock {
    double origin = 0;       // mixer frames
    double beat_frames = 0;  // frames per beat
};

struct Mixer {
    std::optional<ClickClock> click_clock;
    std::vector<Voice> voices;
    std::vector<float> stretch_in;
    std::vector<float> stretch_out;
    std::vector<ClickEvent> click_events;
    std::uint64_t frames_rendered = 0;
    // The most frames_rendered has been: stepping back never reaches further behind it
    // than the notes keep their sound (note_rings.hpp).
    std::uint64_t frames_peak = 0;
    std::int64_t last_clock_beat = std::numeric_limits<std::int64_t>::min();
    float volume = 0.8f;
    float volume_target = 0.8f;
    float ramp_up = 0;
    float ramp_down = 0;
    std::uint32_t sample_rate = 48000;
    float click_amp = 0;
    float click_phase = 0;
    float click_freq = 1000.0f;
    bool click_enabled = false;
    // A voice waited in the last block for audio its decoding had not published yet.
    bool waiting_for_source = false;
    // Voices taken out by mix_voices while the rings are full, freed by the engine
    // thread (MixerLock).
    std::vector<Voice> retired;
    // Notes of the synthesiser (played notes and the sequencer's pattern), at most 64.
    std::vector<synth::SynthVoice> synth_voices;
    std::vector<synth::SynthVoice> retired_synth;
};

inline constexpr std::size_t kMaxClickEvents = 64;
inline constexpr std::size_t kVoiceCapacity = 64;
inline constexpr std::size_t kRetiredCapacity = 256;

// What the engine and the device's thread hand each other without a lock: the notes the
// engine made for the next blocks, and the voices the mixer took out (freed by the
// engine). The callback is the producer of the retired rings and, under the mixer lock,
// the consumer of `added_notes`; the engine the other side.
struct MixerHandOver {
    SpscRing<synth::SynthVoice> added_notes{256};
    SpscRing<synth::SynthVoice> retired_notes{256};
    SpscRing<Voice> retired_voices{kRetiredCapacity};
};

// The first voice that sounds (not released, target above 0), as the sequencer reads it.
struct PlayingVoice {
    std::optional<double> beat;  // seconds per beat of its params
    double rate = 1.0;           // its params' rate
    ReadMode read_mode = ReadMode::Direct;
    double position = 0;         // frames of its region
    std::uint64_t frames = 0;    // of its region
    double sample_rate = 48000;  // of its region
    std::uint64_t serial = 0;
    bool looping = false;
};
std::optional<PlayingVoice> playing_voice(const Mixer& mixer) noexcept;

// A mixer at `sample_rate` with master volume `volume` (non-finite gives 0) and every
// scratch allocated.
Mixer mixer_new(std::uint32_t sample_rate, float volume);

// Renders F frames of all voices into buffer[0, 2F) (the buffer holds at least 2F
// values), advances voices and the click, removes finished voices (reporting Ended for
// those not released) and adds F to frames_rendered. Caller holds the lock. With a
// hand-over, removed voices go to its retired rings first.
// Whether every sounding voice can read the next `frames` frames from what its decoding
// source has published (a looping one that decodes is taken as it is). Caller holds the
// lock.
bool mixer_has_audio_for(const Mixer& mixer, std::size_t frames) noexcept;

void mix_voices(Mixer& mixer, float* buffer, std::size_t frames, EndedSink* ended,
                MixerHandOver* handover = nullptr) noexcept;

// Moves the notes waiting in `added_notes` into the mixer as add_synth_voices would
// (delays from the frame count now, the newest 64 kept); dropped ones are retired.
// Caller holds the lock. Real-time safe.
void absorb_added_notes(Mixer& mixer, MixerHandOver& handover) noexcept;

// The frames a voice reads: all of its region's, or what its decoding source has
// published so far (`complete` false) around its read position, of a length of `frames`.
struct SourceView {
    const float* samples = nullptr;
    std::uint64_t frames = 0;  // the length; with `complete` false, the declared one
    std::uint64_t begin = 0;   // frames [begin, ready) are readable now
    std::uint64_t ready = 0;
    bool complete = true;
    // Frames of the region made from the source's frames through this, of which those
    // below `available` are read.
    const dsp::RegionShape* shape = nullptr;
    std::uint64_t available = 0;
};

// The view from frame `at` on (of the region), looked at `reach` frames ahead.
SourceView source_view(const dsp::ProcessedRegion& region, const DecodedAudio* source,
                       std::uint64_t at = 0, std::uint64_t reach = 0,
                       const dsp::RegionShape* shape = nullptr) noexcept;

// One sample of frame k (< view.frames) of the view.
inline float view_sample(const SourceView& view, std::uint64_t k, unsigned channel) noexcept {
    if (!view.shape)
        return view.samples[2 * k + channel];
    float out[2];
    dsp::shaped_frame(*view.shape, view.samples, view.available, k, out);
    return out[channel];
}

// Copies n frames from frame p of the view (the caller keeps [p, p + n) within
// [begin, ready) while the view is not complete): wrapping modulo the frame count when looping,
// else zeros past the end. Returns the frame after the last.
std::uint64_t read_source_frames(const SourceView& view, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept;

// Copies n frames from frame p of the region into `out` (2n values): wrapping modulo the
// frame count when looping, else zeros past the end. Returns the frame after the last.
std::uint64_t read_source_frames(const dsp::ProcessedRegion& region, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept;

// The first voice whose `released` flag is clear, or null.
Voice* current_voice(Mixer& mixer) noexcept;

// Non-finite values become 0; the rest is limited to -1..1.
inline float clamp_sample(float v) noexcept {
    if (v > 1.0f)
        return 1.0f;
    if (v < -1.0f)
        return -1.0f;
    return v == v ? v : 0.0f;
}

}  // namespace vesk::audio
