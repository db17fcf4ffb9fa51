#include "audio/note_rings.hpp"

#include <algorithm>

#include "synth/voice_list.hpp"

namespace vesk::audio {
namespace {

// A release spliced into a note's kept sound cross-fades over this many frames.
constexpr std::uint32_t kSpliceFrames = 64;

// Renders the note ahead from where it stands to `end` (absolute), into its ring.
void render_ahead(synth::SynthVoice& v, std::uint64_t end, float rate) noexcept {
    const std::size_t cap = v.ahead.size() / 2;
    while (v.until < end && !v.rendered_out) {
        const std::size_t slot = static_cast<std::size_t>(v.until % cap);
        const std::size_t len =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - v.until, cap - slot));
        float* dst = v.ahead.data() + 2 * slot;
        std::size_t done = 0;
        bool finished = false;
        if (v.fade_in > 0) {
            // From the sound kept for these frames into the release rendered from here.
            const std::size_t k = std::min<std::size_t>(len, v.fade_in);
            float fresh[2 * kSpliceFrames] = {};
            finished = synth::synth_voice_render(v, fresh, 2 * k, k, rate);
            for (std::size_t i = 0; i < k; ++i) {
                const float t = static_cast<float>(kSpliceFrames - v.fade_in + i + 1)
                                / static_cast<float>(kSpliceFrames + 1);
                dst[2 * i] = dst[2 * i] * (1 - t) + fresh[2 * i] * t;
                dst[2 * i + 1] = dst[2 * i + 1] * (1 - t) + fresh[2 * i + 1] * t;
            }
            v.fade_in -= static_cast<std::uint32_t>(k);
            done = k;
        }
        if (!finished && done < len) {
            std::fill(dst + 2 * done, dst + 2 * len, 0.0f);
            finished =
                synth::synth_voice_render(v, dst + 2 * done, 2 * (len - done), len - done, rate);
        }
        v.until += len;
        v.rendered_out = finished;
    }
}

// Adds the note's kept sound of frames [from, from + frames) to `buf`.
void mix_kept(const synth::SynthVoice& v, float* buf, std::uint64_t from,
              std::size_t frames) noexcept {
    const std::size_t cap = v.ahead.size() / 2;
    const std::uint64_t a = std::max(from, v.placed);
    const std::uint64_t b = std::min(from + frames, v.until);
    for (std::uint64_t f = a; f < b; ++f) {
        const std::size_t slot = static_cast<std::size_t>(f % cap);
        const std::size_t i = static_cast<std::size_t>(f - from);
        buf[2 * i] += v.ahead[2 * slot];
        buf[2 * i + 1] += v.ahead[2 * slot + 1];
    }
}

bool unheard(const synth::SynthVoice& v, std::uint64_t now) noexcept {
    return v.ahead.empty() ? v.delay > 0 : v.start_frame >= now;
}

// Takes out the notes `gone` picks, keeping the others in order. Those taken go to the
// mixer's retired list while it has room, so that their rings are freed after the lock
// rather than under it (the engine's own removals are freed here when it is full).
template <class Gone>
void take_out(NoteTrack& t, Gone gone) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < t.voices.size(); ++i) {
        synth::SynthVoice& v = t.voices[i];
        if (gone(v)) {
            if (t.retired.size() < t.retired.capacity())
                t.retired.push_back(std::move(v));
            continue;
        }
        if (kept != i)
            t.voices[kept] = std::move(v);
        ++kept;
    }
    // Shrinking never reallocates; the voices moved away left empty husks.
    while (t.voices.size() > kept)
        t.voices.pop_back();
}

}  // namespace

NoteTrack note_track_new() {
    NoteTrack t;
    t.voices.reserve(synth::kSynthVoiceRoom);
    t.retired.reserve(synth::kSynthVoiceRoom);
    return t;
}

std::size_t note_ring_frames(std::uint32_t rate) noexcept {
    return static_cast<std::size_t>(max_step_back_frames(rate)) + kLargestBlock + kSpliceFrames;
}

void keep_notes_ahead(std::vector<synth::SynthVoice>& voices, std::uint32_t rate) {
    for (synth::SynthVoice& v : voices)
        v.ahead.assign(2 * note_ring_frames(rate), 0.0f);
}

void place_note(synth::SynthVoice& v, std::uint64_t now, std::uint64_t earliest) noexcept {
    std::uint64_t at = now;
    if (v.scheduled_start) {
        // A note kept ahead starts where it was meant to even in frames the mixer has
        // rendered already: those are rendered again once the queue is replaced.
        if (!v.ahead.empty() && *v.scheduled_start < now)
            at = std::max(*v.scheduled_start, std::min(earliest, now));
        v.delay = *v.scheduled_start > at ? *v.scheduled_start - at : 0;
        v.scheduled_start.reset();
    }
    v.placed = v.until = at;
    v.start_frame = at + v.delay;
}

void add_notes(NoteTrack& t, std::vector<synth::SynthVoice>&& voices, std::uint64_t now,
               std::uint64_t earliest) noexcept {
    for (synth::SynthVoice& v : voices) {
        place_note(v, now, earliest);
        if (t.voices.size() >= synth::kMaxSynthVoices) {
            // The oldest goes: the newest 64 are kept.
            if (t.retired.size() < t.retired.capacity())
                t.retired.push_back(std::move(t.voices.front()));
            t.voices.erase(t.voices.begin());
        }
        t.voices.push_back(std::move(v));
    }
}

void mix_notes(NoteTrack& t, float* buf, std::uint64_t from, std::size_t frames, std::uint64_t peak,
               std::uint32_t sample_rate) noexcept {
    const auto rate = static_cast<float>(sample_rate);
    const std::uint64_t end = from + frames;
    for (synth::SynthVoice& v : t.voices) {
        if (v.ahead.empty()) {
            synth::synth_voice_render(v, buf, 2 * frames, frames, rate);
            continue;
        }
        render_ahead(v, end, rate);
        mix_kept(v, buf, from, frames);
    }
    // A note goes once it is finished and, kept ahead, once the mixer can no longer
    // step back into its sound. With no room to retire it here, it stays for now.
    const std::uint64_t floor = step_back_floor(std::max(peak, end), sample_rate);
    take_out(t, [&](const synth::SynthVoice& v) {
        const bool gone =
            v.ahead.empty() ? synth::synth_voice_finished(v) : v.rendered_out && v.until <= floor;
        return gone && t.retired.size() < t.retired.capacity();
    });
}

bool notes_can_step_back(const NoteTrack& t) noexcept {
    return std::all_of(t.voices.begin(), t.voices.end(),
                       [](const synth::SynthVoice& v) { return !v.ahead.empty(); });
}

void release_notes_at(NoteTrack& t, bool sequence_only, std::uint64_t now) noexcept {
    take_out(t, [&](const synth::SynthVoice& v) {
        return (!sequence_only || v.from_sequence) && unheard(v, now);
    });
    for (synth::SynthVoice& v : t.voices) {
        if (sequence_only && !v.from_sequence)
            continue;
        // Sound kept past the frame count is what the note would play held: the release
        // is rendered from there instead, cross-faded in. A note that finished within
        // its kept sound ends as kept.
        if (!v.ahead.empty() && !v.rendered_out && v.until > now) {
            v.until = now;
            v.fade_in = kSpliceFrames;
        }
        v.released = true;
    }
}

void drop_unheard_sequence_notes(NoteTrack& t, std::uint64_t now) noexcept {
    take_out(t, [&](const synth::SynthVoice& v) { return v.from_sequence && unheard(v, now); });
}

}  // namespace vesk::audio
