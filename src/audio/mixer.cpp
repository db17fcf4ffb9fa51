#include "audio/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "audio/note_rings.hpp"
#include "audio/output_stats.hpp"
#include "audio/step_back.hpp"
#include "base/saturating.hpp"
#include "dsp/rate_pitch.hpp"
#include "dsp/sample_cubic.hpp"
#include "synth/voice_list.hpp"

namespace vesk::audio {

Mixer mixer_new(std::uint32_t sample_rate, float volume) {
    Mixer m;
    if (!std::isfinite(volume))
        volume = 0.0f;
    m.sample_rate = sample_rate == 0 ? 48000 : sample_rate;
    m.volume = volume;
    m.volume_target = volume;
    m.ramp_up = 1.0f / (0.002f * static_cast<float>(m.sample_rate));
    m.ramp_down = 1.0f / (0.008f * static_cast<float>(m.sample_rate));
    m.scratch.assign(2 * kLargestBlock, 0.0f);
    m.clicks = click_track_new(m.sample_rate);
    m.voices.reserve(kVoiceCapacity);
    m.retired.reserve(kRetiredCapacity);
    m.notes = note_track_new();
    return m;
}

double voice_length(const Voice& v) noexcept {
    return audio_length(v.audio);
}

Voice* current_voice(Mixer& mixer) noexcept {
    for (auto& v : mixer.voices)
        if (!v.released)
            return &v;
    return nullptr;
}

namespace {

inline void ramp(Voice& v, const Mixer& m) noexcept {
    if (v.target > v.gain)
        v.gain = std::min(v.gain + m.ramp_up, v.target);
    else if (v.gain > v.target)
        v.gain = std::max(v.gain - m.ramp_down, v.target);
}

// What a voice did in a block: whether it ended, and how many frames it rendered (the
// rest it waited, silent, holding its place).
struct Rendered {
    bool done = false;
    std::size_t frames = 0;
};

// Read modes 0 and 1. Ahead of what its source has published, a voice stays silent and
// holds its position.
Rendered render_direct(Voice& v, Mixer& m, float* buf, std::size_t frames, double r) noexcept {
    // Frames around the read position that must be there: the cubic read's.
    const double reach = v.read_mode == ReadMode::Direct ? 1.0 : 3.0;
    const double behind = v.read_mode == ReadMode::Direct ? 0.0 : 1.0;
    // The frames `left` output frames read from the current position on.
    const auto view_here = [&](std::size_t left) {
        const double from = std::max(std::floor(v.position) - behind, 0.0);
        return source_view(
            *v.audio.region, v.audio.source.get(), base::saturating_cast<std::uint64_t>(from),
            base::saturating_cast<std::uint64_t>(static_cast<double>(left) * r + 4.0 + behind),
            v.audio.shape ? &*v.audio.shape : nullptr);
    };
    const auto readable = [&](const SourceView& view) {
        return view.complete
               || (std::floor(v.position) + reach <= static_cast<double>(view.ready)
                   && std::floor(v.position) - behind >= static_cast<double>(view.begin));
    };
    SourceView src = view_here(frames);
    const auto n = static_cast<double>(src.frames);
    const float* s = src.samples;
    for (std::size_t i = 0; i < frames; ++i) {
        if (!readable(src)) {
            m.waiting_for_source = true;
            return {false, i};
        }
        if (v.position >= n) {
            if (!v.looping || src.frames == 0)
                return {true, i};
            v.position = std::fmod(v.position, n);
            if (!src.complete) {
                // A region looping while its file decodes: its start is another run.
                src = view_here(frames - i);
                if (!readable(src)) {
                    m.waiting_for_source = true;
                    return {false, i};
                }
            }
        }
        ramp(v, m);
        float left, right;
        if (v.read_mode == ReadMode::Direct) {
            const auto k = static_cast<std::size_t>(v.position);
            left = view_sample(src, k, 0);
            right = view_sample(src, k, 1);
            v.position += 1.0;
        } else if (src.shape) {
            // Until the source is complete its end is unknown: nothing wraps yet.
            const std::uint64_t count = src.complete ? src.frames : src.ready;
            const bool wrap = v.looping && src.complete;
            const auto value = [&src](std::uint64_t k, unsigned ch) {
                return view_sample(src, k, ch);
            };
            left = dsp::sample_cubic_of(value, count, v.position, 0, wrap);
            right = dsp::sample_cubic_of(value, count, v.position, 1, wrap);
            v.position += r;
        } else {
            const std::uint64_t count = src.complete ? src.frames : src.ready - src.begin;
            const bool wrap = v.looping && src.complete;
            const float* base = src.complete ? s : s + 2 * src.begin;
            const double at =
                src.complete ? v.position : v.position - static_cast<double>(src.begin);
            left = dsp::sample_cubic(base, count, at, 0, wrap);
            right = dsp::sample_cubic(base, count, at, 1, wrap);
            v.position += r;
        }
        buf[2 * i] += left * v.gain;
        buf[2 * i + 1] += right * v.gain;
    }
    return {false, frames};
}

// Read mode 2: the frames its feed rendered ahead. Ahead of those, the voice stays
// silent and holds its place.
Rendered render_fed(Voice& v, Mixer& m, float* buf, std::size_t frames) noexcept {
    FedVoice& f = v.fed;
    const double n = voice_length(v);
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(frames, fed_frames_ready(f)));
    float* x = m.scratch.data();
    read_fed(f, x, k);
    for (std::size_t i = 0; i < k; ++i) {
        ramp(v, m);
        buf[2 * i] += x[2 * i] * v.gain;
        buf[2 * i + 1] += x[2 * i + 1] * v.gain;
    }
    v.position = fed_place(fed_position(f, f.at), v.looping, n);
    if (!v.looping && v.position >= n)
        return {true, k};
    if (k < frames && !fed_finished(f)) {
        m.waiting_for_source = true;
        // Before its first frame it waits to start (for its prime); after, it ran short.
        if (f.peak > 0)
            note_fed_short(frames - k);
    }
    return {false, k};
}

// Whether the voice with this serial is there and still waits for its first frames.
bool waits_to_start(const Mixer& m, std::uint64_t serial) noexcept {
    for (const Voice& v : m.voices)
        if (v.serial == serial)
            return !v.released && is_fed(v.fed) && v.fed.peak == 0 && fed_frames_ready(v.fed) == 0
                   && !fed_finished(v.fed);
    return false;
}

void retire(Mixer& m, std::size_t j, MixerHandOver* handover) noexcept {
    // Swap-remove: the last voice takes this place and is processed at the same index.
    Voice gone = std::move(m.voices[j]);
    if (j + 1 != m.voices.size())
        m.voices[j] = std::move(m.voices.back());
    m.voices.pop_back();
    // Freeing its region or stretcher here would free memory on the real-time thread;
    // the engine thread frees retired voices. Only full lists (the engine has not
    // looked for a long time) free here.
    if (handover && handover->retired_voices.try_push(std::move(gone)))
        return;
    if (m.retired.size() < m.retired.capacity())
        m.retired.push_back(std::move(gone));
}

// A retired note goes to the ring, else to the mixer's own list while it has room.
void retire_note(Mixer& m, synth::SynthVoice&& v, MixerHandOver& handover) noexcept {
    if (handover.retired_notes.try_push(std::move(v)))
        return;
    if (m.notes.retired.size() < m.notes.retired.capacity())
        m.notes.retired.push_back(std::move(v));
}

// Whether a voice before it sounds on until the voice with this serial starts: the
// block is then not put off for that one's first frames.
bool held_for(const Mixer& m, std::uint64_t serial) noexcept {
    for (const Voice& v : m.voices)
        if (serial != 0 && v.hold_for == serial && v.target > 0)
            return true;
    return false;
}

bool has_beat(const Voice& v) {
    return v.params.beat && *v.params.beat > 0.01;
}

}  // namespace

bool mixer_has_audio_for(const Mixer& m, std::size_t frames) noexcept {
    for (const Voice& v : m.voices) {
        if ((!v.audio.source && !is_fed(v.fed)) || (v.gain <= 0 && v.target <= 0) || voice_ended(v))
            continue;
        const double r = (v.read_mode == ReadMode::Direct || !std::isfinite(v.params.rate))
                             ? 1.0
                             : dsp::clamp_rate(v.params.rate);
        const double span = static_cast<double>(frames) * r;
        const dsp::RegionShape* shape = v.audio.shape ? &*v.audio.shape : nullptr;
        if (is_fed(v.fed)) {
            if (fed_frames_ready(v.fed) < frames && !fed_finished(v.fed)
                && !(v.fed.peak == 0 && held_for(m, v.serial)))
                return false;
            continue;
        }
        // As render_direct reads: the cubic read's frames around each position.
        const double reach = v.read_mode == ReadMode::Direct ? 1.0 : 3.0;
        const double behind = v.read_mode == ReadMode::Direct ? 0.0 : 1.0;
        const double from = std::max(std::floor(v.position) - behind, 0.0);
        const SourceView src = source_view(
            *v.audio.region, v.audio.source.get(), base::saturating_cast<std::uint64_t>(from),
            base::saturating_cast<std::uint64_t>(span + 4.0 + behind), shape);
        if (!src.complete && !v.looping
            && (std::floor(v.position) + span + reach > static_cast<double>(src.ready)
                || from < static_cast<double>(src.begin)))
            return false;
    }
    return true;
}

std::optional<PlayingVoice> playing_voice(const Mixer& m) noexcept {
    for (const Voice& v : m.voices) {
        if (v.released || !(v.target > 0) || voice_ended(v))
            continue;
        PlayingVoice p;
        p.beat = v.params.beat;
        p.rate = v.params.rate;
        p.read_mode = v.read_mode;
        p.position = v.position;
        if (v.audio.region) {
            p.frames = v.audio.region->frames;
            p.sample_rate = v.audio.region->sample_rate;
        } else {
            p.beat.reset();  // nothing to count beats in
        }
        p.serial = v.serial;
        p.looping = v.looping;
        return p;
    }
    return std::nullopt;
}

void add_notes(Mixer& m, std::vector<synth::SynthVoice>&& voices) noexcept {
    add_notes(m.notes, std::move(voices), m.frames_rendered,
              step_back_floor(m.frames_peak, m.sample_rate));
}

void release_notes_at(Mixer& m, bool sequence_only, std::uint64_t at) noexcept {
    release_notes_at(m.notes, sequence_only, at);
}

void drop_unheard_sequence_notes(Mixer& m, std::uint64_t at) noexcept {
    drop_unheard_sequence_notes(m.notes, at);
}

void absorb_added_notes(Mixer& m, MixerHandOver& handover) noexcept {
    synth::SynthVoice v;
    while (handover.added_notes.try_pop(v)) {
        place_note(v, m.frames_rendered, step_back_floor(m.frames_peak, m.sample_rate));
        std::vector<synth::SynthVoice>& notes = m.notes.voices;
        if (notes.size() >= synth::kMaxSynthVoices) {
            // The oldest goes, as add_synth_voices keeps the newest 64.
            retire_note(m, std::move(notes.front()), handover);
            std::move(notes.begin() + 1, notes.end(), notes.begin());
            notes.pop_back();
        }
        notes.push_back(std::move(v));
    }
}

void mix_voices(Mixer& m, float* buf, std::size_t frames, EndedSink* ended,
                MixerHandOver* handover) noexcept {
    std::fill(buf, buf + 2 * frames, 0.0f);
    m.waiting_for_source = false;
    const std::uint64_t t = m.frames_rendered;
    begin_click_block(m.clicks, t);

    bool grid_voice = false;
    for (std::size_t j = 0; j < m.voices.size();) {
        Voice& v = m.voices[j];
        const bool may_click = m.click_enabled && !v.released;
        if (voice_ended(v)) {
            // Silent; gone once the mixer can no longer step back before its end.
            const bool over =
                step_back_floor(std::max(m.frames_peak, t + frames), m.sample_rate) >= v.ended_at;
            if (v.released || over) {
                if (ended)
                    ended->post_ended({v.id, v.serial, v.ended_at, true, v.released});
                retire(m, j, handover);
            } else {
                ++j;
            }
            continue;
        }
        if (v.hold_for != 0 && (t >= v.hold_until || !waits_to_start(m, v.hold_for))) {
            v.hold_for = 0;
            v.target = 0;
        }
        if (v.gain <= 0 && v.target <= 0) {
            if (v.released)
                retire(m, j, handover);
            else
                ++j;
            continue;
        }
        if (!v.released && has_beat(v))
            grid_voice = true;
        // A fed voice moves at the rate of the feed it reads.
        const double r = is_fed(v.fed) ? fed_rate(v.fed, v.fed.at)
                         : (v.read_mode == ReadMode::Direct || !std::isfinite(v.params.rate))
                             ? 1.0
                             : dsp::clamp_rate(v.params.rate);
        const double p0 = v.position;
        refresh_shape(v.audio, v.params);
        const Rendered done =
            is_fed(v.fed) ? render_fed(v, m, buf, frames) : render_direct(v, m, buf, frames, r);
        if (may_click && has_beat(v))
            beat_grid_clicks(m.clicks, *v.audio.region, v.params, v.looping, p0, r, t, done.frames);
        note_block(v.history, t + done.frames, done.frames, p0, v.position, r,
                   v.looping ? voice_length(v) : 0.0);
        if (done.done && v.released) {
            retire(m, j, handover);
        } else if (done.done) {
            v.ended_at = t + done.frames;
            if (ended)
                ended->post_ended({v.id, v.serial, v.ended_at});
            ++j;
        } else if (v.released && v.gain <= 0 && v.target <= 0) {
            retire(m, j, handover);
        } else {
            ++j;
        }
    }
    if (m.click_clock && !grid_voice && m.click_enabled && frames > 0)
        clock_clicks(m.clicks, *m.click_clock, t, frames);
    sound_clicks(m.clicks, buf, t, frames);

    mix_notes(m.notes, buf, t, frames, m.frames_peak, m.sample_rate);
    if (handover) {
        while (!m.notes.retired.empty()
               && handover->retired_notes.try_push(std::move(m.notes.retired.back())))
            m.notes.retired.pop_back();
    }

    // Master volume, smoothed per frame; the sum is limited to full scale.
    const float target = std::isfinite(m.volume_target) ? m.volume_target : 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        m.volume = m.volume + (target - m.volume) * 0.001f;
        buf[2 * i] = clamp_sample(buf[2 * i] * m.volume);
        buf[2 * i + 1] = clamp_sample(buf[2 * i + 1] * m.volume);
    }
    m.frames_rendered += frames;
    m.frames_peak = std::max(m.frames_peak, m.frames_rendered);
}

}  // namespace vesk::audio
