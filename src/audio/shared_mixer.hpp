#pragma once
// audio/shared_mixer.hpp: the mixer as the engine thread and the device's callback share
// it, and the engine's one way of taking its lock.
//
// The callback only try-locks `mutex` and puts the block off (or leaves it silent) when
// the engine holds it, so the engine takes it only to hand over what it prepared
// (MixerLock), and not at all while nothing changes: after every block the callback
// publishes a MixerView, and while that view carries the engine's current `epoch`
// (nothing was changed under the lock since that block) the engine reads the view
// instead, and hands the sequencer's notes over through a ring.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/mixer.hpp"

namespace vesk::audio {

// What the callback saw at the end of its last block.
struct MixerView {
    std::uint64_t epoch = 0;
    std::uint64_t frames_rendered = 0;
    std::size_t voices = 0;
    std::size_t synth_voices = 0;
    bool retired_waiting = false;  // removed voices wait in the mixer's own lists
    std::optional<PlayingVoice> playing;
};

struct SharedMixer {
    SharedMixer();

    std::mutex mutex;  // guards mixer and epoch; the audio callback only try-locks it
    Mixer mixer;
    // Changed by the engine under `mutex` each time it takes it; read by the engine
    // alone without it.
    std::uint64_t epoch = 1;
    MixerHandOver handover;
    // The master volume and the click switch, taken by the callback at each block.
    std::atomic<float> volume_target{0.8f};
    std::atomic<bool> click_enabled{false};
    // Something could be heard in the last block (or the engine just added it): a block
    // left silent now is a gap.
    std::atomic<bool> sounding{false};
    std::mutex view_mutex;  // guards view; the callback only try-locks it
    MixerView view;
    // Engine thread only: empty lists of the retired lists' capacity, swapped in under
    // the lock so that the retired voices are freed after it.
    std::vector<Voice> spare_voices;
    std::vector<synth::SynthVoice> spare_notes;
    // Engine thread only: takes the regions of removed voices that are large enough for
    // their free() to hold this thread up (a rendered clip of minutes is tens of MB),
    // to free them elsewhere. Unset, they are freed here.
    std::function<void(std::shared_ptr<const dsp::ProcessedRegion>)> release_region;
};

// Engine thread. Holds the mixer lock for its life: takes in the notes waiting in the
// ring first (so that the mixer is whole), and on leaving swaps the retired voices out,
// unlocks, then frees them.
class MixerLock {
  public:
    explicit MixerLock(SharedMixer& shared);
    ~MixerLock();
    MixerLock(const MixerLock&) = delete;
    MixerLock& operator=(const MixerLock&) = delete;

  private:
    SharedMixer& shared_;
    std::unique_lock<std::mutex> lock_;
    std::int64_t taken_ns_ = 0;
    long switched_out_ = 0;  // the thread's involuntary switches just before the lock
};

// Engine thread: the view of the last block when nothing changed under the lock since;
// else nothing (take the lock).
std::optional<MixerView> fresh_view(SharedMixer& shared);

// Engine thread, without the lock: frees the voices waiting in the retired rings.
void free_retired(SharedMixer& shared);

// Engine thread, without the lock: frees a removed voice, its large region through
// `release_region`.
void free_voice(SharedMixer& shared, Voice& voice);

// Regions of at least this many samples are released off the engine thread (about 10 s
// of stereo at 48 kHz).
inline constexpr std::size_t kReleasedRegionSamples = std::size_t{1} << 20;

// Callback, under the lock, after mixing: publishes the view unless the engine is reading
// it.
void publish_view(SharedMixer& shared) noexcept;

// True when the mixer holds something that can be heard.
bool mixer_sounding(const Mixer& mixer) noexcept;

}  // namespace vesk::audio
