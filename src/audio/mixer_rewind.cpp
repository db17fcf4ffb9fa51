#include "audio/mixer_rewind.hpp"

#include <algorithm>
#include <cmath>

#include "audio/metronome_clicks.hpp"
#include "audio/note_rings.hpp"

namespace vesk::audio {
namespace {

// The frame count a looping voice wraps at, as the block renderer reads it.
double loop_frames(const Voice& v) noexcept {
    if (v.shape)
        return static_cast<double>(v.shape->frames);
    if (v.source) {
        const Availability a = availability(*v.source);
        if (a.complete)
            return static_cast<double>(a.frames);
    }
    return v.region ? static_cast<double>(v.region->frames) : 0.0;
}

bool stretched(const Voice& v) noexcept {
    return v.read_mode == ReadMode::Stretch && v.stretcher;
}

bool plays_on(const Voice& v) noexcept {
    return !v.released && v.target > 0;
}

// The frames the voice rendered among those from mixer frame `start` on. A stretched
// voice that fades out fades from where it is; a voice silent since before `start`
// (paused) stays where it is.
std::uint64_t frames_since(const Voice& v, std::uint64_t start) noexcept {
    if (stretched(v) || v.rendered == 0 || v.rendered_until <= start)
        return 0;
    return std::min<std::uint64_t>(v.rendered_until - start, v.rendered);
}

}  // namespace

double position_at(const Voice& v, std::uint64_t frame) noexcept {
    const std::uint64_t k = frames_since(v, frame);
    if (k == 0)
        return v.position;
    double p =
        v.position - v.rendered_span * static_cast<double>(k) / static_cast<double>(v.rendered);
    if (p < 0) {
        const double len = loop_frames(v);
        p = v.looping && len > 0 ? std::fmod(p, len) + len : 0.0;
        if (p >= len)
            p = 0.0;
    }
    return p;
}

void note_rendered(Voice& v, double from, double rate, std::size_t frames,
                   std::uint64_t until) noexcept {
    double moved = v.position - from;
    const double len = loop_frames(v);
    if (v.looping && len > 0) {
        // The position wraps at the loop's end, maybe more than once a block: the whole
        // turns are those that bring the move nearest the rate's.
        moved = std::fmod(moved, len);
        if (moved < 0)
            moved += len;
        const double turns = std::round((rate * static_cast<double>(frames) - moved) / len);
        if (turns > 0)
            moved += turns * len;
    }
    v.rendered += frames;
    v.rendered_span += std::max(moved, 0.0);
    v.rendered_until = until;
}

bool mixer_can_step_back(const Mixer& m) noexcept {
    // A pattern's clock alone is the engine's to read; it clicks only when clicks are on.
    if (!notes_can_step_back(m) || (m.click_clock && m.click_enabled) || click_ringing(m))
        return false;
    for (const Voice& v : m.voices)
        if (stretched(v) && plays_on(v) && v.rendered > 0)
            return false;
    return true;
}

std::size_t rewind_mixer(Mixer& m, std::size_t frames) noexcept {
    if (frames == 0 || !mixer_can_step_back(m))
        return 0;
    // Never further behind the furthest frame rendered than the notes keep their sound.
    const std::uint64_t reach = max_step_back_frames(m.sample_rate);
    const std::uint64_t floor = m.frames_peak > reach ? m.frames_peak - reach : 0;
    const std::uint64_t room = m.frames_rendered > floor ? m.frames_rendered - floor : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
    if (n == 0)
        return 0;
    const std::uint64_t start = m.frames_rendered - n;
    for (Voice& v : m.voices) {
        const std::uint64_t k = frames_since(v, start);
        if (k == 0)
            continue;
        const double back =
            v.rendered_span * static_cast<double>(k) / static_cast<double>(v.rendered);
        v.position = position_at(v, start);
        v.rendered -= k;
        v.rendered_until -= k;
        v.rendered_span = v.rendered == 0 ? 0.0 : v.rendered_span - back;
        // Back at its start: it fades in again, as a new voice does.
        if (v.rendered == 0)
            v.gain = 0;
    }
    m.frames_rendered -= n;
    return n;
}

}  // namespace vesk::audio
