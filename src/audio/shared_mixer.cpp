/*
 * Keeps the engine's holds of the mixer lock short and lets it do without them while nothing
 * changes. A MixerLock takes in the waiting notes and moves the epoch on as it locks; on leaving
 * it swaps the removed voices into spare lists and frees them once unlocked. After a block
 * publish_view copies the mixer's figures with its epoch, and fresh_view returns them while that
 * epoch is still current.
 */
#include "audio/shared_mixer.hpp"

#include <chrono>

#include <sys/resource.h>

#include "audio/metronome_clicks.hpp"
#include "audio/output_stats.hpp"
#include "synth/voice_list.hpp"

namespace vesk::audio {
namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A system call, so taken outside the hold: inside it, it would lengthen the hold and be
// a point where a busy machine preempts the thread.
long involuntary_switches() {
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : 0;
}

}  // namespace

SharedMixer::SharedMixer() {
    spare_voices.reserve(kRetiredCapacity);
    spare_notes.reserve(synth::kSynthVoiceRoom);
}

MixerLock::MixerLock(SharedMixer& shared) : shared_(shared), lock_(shared.mutex, std::defer_lock) {
    // Waiting for the lock sleeps (a voluntary switch), so a change in the count means
    // the thread was preempted while it held the lock, or in the instants around it.
    switched_out_ = involuntary_switches();
    lock_.lock();
    taken_ns_ = now_ns();
    absorb_added_notes(shared_.mixer, shared_.handover);
    // Moves on even if the holder changes nothing: a view published at epoch 5 is refused at 6,
    // until the callback publishes again.
    ++shared_.epoch;
}

MixerLock::~MixerLock() {
    Mixer& m = shared_.mixer;
    // A swap only trades buffers, so nothing is allocated or freed here under the lock. The mixer
    // gets back an empty list with room in it, since the clear() below leaves capacity alone.
    if (!m.retired.empty() && shared_.spare_voices.empty())
        std::swap(m.retired, shared_.spare_voices);
    if (!m.notes.retired.empty() && shared_.spare_notes.empty())
        std::swap(m.notes.retired, shared_.spare_notes);
    shared_.sounding.store(mixer_sounding(m), std::memory_order_relaxed);
    const std::int64_t held = now_ns() - taken_ns_;
    lock_.unlock();
    const bool preempted = involuntary_switches() != switched_out_;
    note_mixer_hold(static_cast<std::uint64_t>(held), preempted);
    for (Voice& v : shared_.spare_voices)
        free_voice(shared_, v);
    shared_.spare_voices.clear();
    shared_.spare_notes.clear();
}

std::optional<MixerView> fresh_view(SharedMixer& shared) {
    std::lock_guard lock(shared.view_mutex);
    // Before the first published block the view has epoch 0 and the mixer 1, so nothing is
    // returned.
    if (shared.view.epoch != shared.epoch)
        return std::nullopt;
    return shared.view;
}

void free_retired(SharedMixer& shared) {
    MixerHandOver& h = shared.handover;
    {
        Voice v;
        while (h.retired_voices.try_pop(v))
            free_voice(shared, v);
    }
    synth::SynthVoice n;
    while (h.retired_notes.try_pop(n))
        n = synth::SynthVoice{};
}

void free_voice(SharedMixer& shared, Voice& voice) {
    // Capacity, not size: free() gives back the whole allocation.
    if (voice.audio.region && shared.release_region
        && voice.audio.region->samples.capacity() >= kReleasedRegionSamples)
        shared.release_region(std::move(voice.audio.region));
    voice = Voice{};
}

bool mixer_sounding(const Mixer& m) noexcept {
    if (!m.notes.voices.empty() || click_ringing(m.clicks, m.frames_rendered))
        return true;
    // Either level counts: a voice fading in may still have gain 0, one fading out may already
    // have target 0.
    for (const Voice& v : m.voices)
        if ((v.gain > 0 || v.target > 0) && !voice_ended(v))
            return true;
    return false;
}

void publish_view(SharedMixer& shared) noexcept {
    // A failed try leaves the earlier view whole, its epoch included.
    std::unique_lock lock(shared.view_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const Mixer& m = shared.mixer;
    MixerView& v = shared.view;
    v.epoch = shared.epoch;
    v.frames_rendered = m.frames_rendered;
    v.voices = m.voices.size();
    v.synth_voices = m.notes.voices.size();
    v.retired_waiting = !m.retired.empty() || !m.notes.retired.empty();
    v.playing = playing_voice(m);
}

}  // namespace vesk::audio
