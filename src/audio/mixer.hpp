#pragma once
// audio/mixer.hpp: the one piece of playback state that the engine thread and the output
// device's callback share.
//
// The engine changes a Mixer under SharedMixer::mutex for short, bounded work only (flags,
// gains, parameter copies, adding and releasing voices); everything slow (decoding,
// processing regions, stretching) happens before it takes the lock or on other threads.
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
#include "audio/fed_voice.hpp"
#include "audio/metronome_clicks.hpp"
#include "audio/note_rings.hpp"
#include "audio/source_view.hpp"
#include "audio/spsc_ring.hpp"
#include "audio/voice_history.hpp"
#include "dsp/processed_region.hpp"
#include "dsp/region_shape.hpp"
#include "records/process_params.hpp"
#include "synth/synth_voice.hpp"

namespace vesk::audio {

enum class ReadMode : std::uint8_t { Direct = 0, Varispeed = 1, Stretch = 2 };

inline constexpr std::uint64_t kNotEnded = std::numeric_limits<std::uint64_t>::max();

struct Voice {
    records::ProcessParams params;  // the mixer reads rate, semitones, formants, beat, rhythm
    ReadMode read_mode = ReadMode::Direct;
    // Read mode Stretch: the sound rendered ahead for it, off the real-time thread.
    FedVoice fed;
    // Its region, or the file itself read through a shape while it still decodes.
    VoiceAudio audio;
    std::int64_t id = 0;
    double position = 0;  // frames of `region`
    std::uint64_t serial = 0;
    double time_scale = 1.0;
    float gain = 0;
    float target = 1.0f;
    bool looping = false;
    bool released = false;
    // Released for a new voice that waits for its first frames (a stretched one being
    // primed): it sounds on until that voice, the one with serial `hold_for`, has them
    // or is gone, or until mixer frame `hold_until`, then fades out. 0: no such voice.
    std::uint64_t hold_for = 0;
    std::uint64_t hold_until = 0;
    // The mixer frame it ended at (not looping, past its region's end): it is kept, silent,
    // while the mixer may step back before it, and plays on when it does.
    std::uint64_t ended_at = kNotEnded;
    // What it rendered in the mixer's last frames: how far stepping back moves it.
    VoiceHistory history;
};

inline bool voice_ended(const Voice& v) noexcept {
    return v.ended_at != kNotEnded;
}

struct Mixer {
    std::optional<ClickClock> click_clock;
    std::vector<Voice> voices;
    std::vector<float> scratch;  // one block of a fed voice's frames
    ClickTrack clicks;
    std::uint64_t frames_rendered = 0;
    // The most frames_rendered has been: stepping back never reaches further behind it
    // than every unit keeps its sound (step_back.hpp).
    std::uint64_t frames_peak = 0;
    float volume = 0.8f;
    float volume_target = 0.8f;
    float ramp_up = 0;
    float ramp_down = 0;
    std::uint32_t sample_rate = 48000;
    bool click_enabled = false;
    // A voice waited in the last block for audio its decoding or its stretching had not
    // published yet.
    bool waiting_for_source = false;
    // Voices taken out by mix_voices while the rings are full, freed by the engine
    // thread (MixerLock).
    std::vector<Voice> retired;
    // Notes of the synthesiser (played notes and the sequencer's pattern).
    NoteTrack notes;
};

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

// Whether every sounding voice can read the next `frames` frames from what its decoding
// source has published (a looping one that decodes is taken as it is) or, stretched,
// from what its feed has rendered. Caller holds the lock.
bool mixer_has_audio_for(const Mixer& mixer, std::size_t frames) noexcept;

// Renders F frames (at most kLargestBlock) of all voices into buffer[0, 2F) (the buffer
// holds at least 2F values), advances voices and the clicks, removes finished voices
// (reporting Ended for those not released) and adds F to frames_rendered. Caller holds
// the lock. With a hand-over, removed voices go to its retired rings first.
void mix_voices(Mixer& mixer, float* buffer, std::size_t frames, EndedSink* ended,
                MixerHandOver* handover = nullptr) noexcept;

// The notes at the mixer's frame count (note_rings.hpp), engine thread, under the lock:
// placed (allocates nothing), stopped at frame `at`, and the sequence's not heard by `at`
// dropped.
void add_notes(Mixer& mixer, std::vector<synth::SynthVoice>&& voices) noexcept;
void release_notes_at(Mixer& mixer, bool sequence_only, std::uint64_t at) noexcept;
void drop_unheard_sequence_notes(Mixer& mixer, std::uint64_t at) noexcept;

// Moves the notes waiting in `added_notes` into the mixer as add_synth_voices would
// (delays from the frame count now, the newest 64 kept); dropped ones are retired.
// Caller holds the lock. Real-time safe.
void absorb_added_notes(Mixer& mixer, MixerHandOver& handover) noexcept;

// The frame count the voice's region has, as its reading wraps at when it loops.
double voice_length(const Voice& v) noexcept;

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
