#include "audio/mixer_rewind.hpp"

#include <algorithm>
#include <cmath>

#include "audio/note_rings.hpp"
#include "audio/step_back.hpp"

namespace vesk::audio {
namespace {

// A position moved back over what the voice rendered, wrapped into its region where it
// looped then: a loop switched off since still unwinds the wrap it made, so the voice
// goes on to its end from before it.
double moved_back(const Voice& v, const RenderedSince& back) noexcept {
    double p = v.position - back.span;
    if (p < 0) {
        const double len = voice_length(v);
        p = (v.looping || back.looped) && len > 0 ? std::fmod(p, len) + len : 0.0;
        if (p >= len)
            p = 0.0;
    }
    return p;
}

// The position frame k of a fed voice stands for, wrapped as the mixer reads it.
double fed_place_at(const Voice& v, std::uint64_t k) noexcept {
    return fed_place(fed_position(v.fed, k), v.looping, voice_length(v));
}

}  // namespace

double position_at(const Voice& v, std::uint64_t frame) noexcept {
    const RenderedSince since = rendered_since(v.history, frame);
    if (since.frames == 0)
        return v.position;
    if (is_fed(v.fed))
        return fed_place_at(v, v.fed.at > since.frames ? v.fed.at - since.frames : 0);
    return moved_back(v, since);
}

bool mixer_can_step_back(const Mixer& m) noexcept {
    return notes_can_step_back(m.notes);
}

std::size_t rewind_mixer(Mixer& m, std::size_t frames) noexcept {
    if (frames == 0 || !mixer_can_step_back(m))
        return 0;
    // Never further behind the furthest frame rendered than every unit keeps its sound.
    const std::uint64_t floor = step_back_floor(m.frames_peak, m.sample_rate);
    const std::uint64_t room = m.frames_rendered > floor ? m.frames_rendered - floor : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
    if (n == 0)
        return 0;
    const std::uint64_t start = m.frames_rendered - n;
    for (Voice& v : m.voices) {
        const RenderedSince back = forget_since(v.history, start);
        if (back.frames == 0)
            continue;
        // Stepped back before its end: it plays on from there (its end, if it comes
        // again, is reported again).
        if (v.ended_at != kNotEnded && start < v.ended_at)
            v.ended_at = kNotEnded;
        if (is_fed(v.fed)) {
            step_fed_back(v.fed, back.frames);
            v.position = fed_place_at(v, v.fed.at);
        } else {
            v.position = moved_back(v, back);
        }
        // Back at its start: it fades in again, as a new voice does.
        if (!has_rendered(v.history))
            v.gain = 0;
    }
    clicks_step_back(m.clicks, start);
    m.frames_rendered -= n;
    return n;
}

}  // namespace vesk::audio
