/*
 * Chooses which notes of a clip are drum hits and renders a whole clip in one call. Note times in
 * beats become frames first, and hits are kept or dropped by that frame, so all later timing is in
 * whole frames. The full render hands its work to one ClipRender, asked for its entire range at
 * once.
 */
#include "midi_audio/midi_clip_audio.hpp"

#include <cmath>

#include "base/saturating.hpp"
#include "midi/drum_class.hpp"
#include "midi_audio/clip_render.hpp"

namespace vesk::midi_audio {
namespace {

std::uint64_t frame_of(double beats, double beat_frames) {
    // Rounds to the nearest frame: beat 0.5 at 24000 frames a beat gives 12000. A plain cast of an
    // out-of-range double would be undefined.
    return base::saturating_cast<std::uint64_t>(std::round(beats * beat_frames));
}

}  // namespace

int tom_semitones(std::uint8_t pitch) {
    switch (pitch) {
        case 41:
            return -5;
        case 43:
            return -3;
        case 45:
            return -1;
        case 47:
            return 1;
        case 48:
            return 3;
        case 50:
            return 5;
        default:
            return 0;
    }
}

std::vector<ClipDrumHit> clip_drum_notes(const midi::MidiFile& file, std::uint8_t drum_notes,
                                         double beat_frames, std::uint64_t clip_frames) {
    std::vector<ClipDrumHit> out;
    if (drum_notes != midi::kDrumModeChannel10 && drum_notes != midi::kDrumModeAll)
        return out;
    for (const midi::MidiNote& n : file.notes) {
        if (!midi::is_drum_note(drum_notes, n.channel))
            continue;
        const std::uint64_t start = frame_of(n.start, beat_frames);
        // The rounded start is compared, so a note just before the end that rounds up to
        // clip_frames is dropped as well.
        if (start < clip_frames)
            out.push_back({start, n.pitch, n.velocity});
    }
    return out;
}

std::vector<std::uint64_t> closed_hat_starts(std::span<const ClipDrumHit> hits) {
    std::vector<std::uint64_t> out;
    for (const ClipDrumHit& h : hits)
        if (h.pitch == 42 || h.pitch == 44)
            out.push_back(h.start);
    return out;
}

ClipAudio render_midi_clip_audio(const MidiAudioSource& s, std::uint32_t rate) {
    ClipRender render(s, rate);
    ClipAudio result;
    result.sample_rate = rate;
    result.samples.resize(static_cast<std::size_t>(2 * render.frames()));
    render.render(result.samples.data(), 0, render.frames());
    // length() is final only after every frame is rendered, so this trim has to follow render().
    result.samples.resize(static_cast<std::size_t>(2 * render.length()));
    return result;
}

}  // namespace vesk::midi_audio
