#include "audio/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "audio/metronome_clicks.hpp"
#include "audio/mixer_rewind.hpp"
#include "audio/note_rings.hpp"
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
    // Room for the largest piece (4096 output frames at rate 4) plus the catch-up frames.
    m.stretch_in.assign(40960, 0.0f);
    m.stretch_out.assign(8192, 0.0f);
    m.click_events.reserve(kMaxClickEvents);
    m.voices.reserve(kVoiceCapacity);
    m.retired.reserve(kRetiredCapacity);
    m.synth_voices.reserve(synth::kSynthVoiceRoom);
    m.retired_synth.reserve(synth::kSynthVoiceRoom);
    return m;
}

SourceView source_view(const dsp::ProcessedRegion& region, const DecodedAudio* source,
                       std::uint64_t at, std::uint64_t reach,
                       const dsp::RegionShape* shape) noexcept {
    if (!source)
        return {region.samples.data(), region.frames, 0, region.frames, true};
    const Availability a = availability(*source);
    const float* data = frame_data(*source);
    if (!shape) {
        if (a.complete)
            return {data, a.frames, 0, a.frames, true};
        const ReadableRun run = readable_run(*source, at, reach);
        return {data, region.frames, run.begin, run.end, false};
    }
    const std::uint64_t len = shape->frames;
    if (a.complete)
        return {data, len, 0, len, true, shape, a.frames};
    // In frames of the region: the run that holds the frames read ...
    const std::uint64_t start = shape->start;
    const ReadableRun run = readable_run(*source, start + at, reach);
    std::uint64_t begin = run.begin > start ? run.begin - start : 0;
    std::uint64_t ready = run.end > start ? std::min(run.end - start, len) : 0;
    if (ready <= at || begin > at)
        begin = ready = at;
    // ... up to where a crossfade reads frames outside the region that are not there.
    const std::uint64_t x = shape->blend_frames;
    const std::uint64_t hi_all = std::min(at + reach, len);
    if (shape->blend == dsp::RegionShape::Blend::Tail && hi_all > len - x) {
        const std::uint64_t lo = std::max(at, len - x);
        const std::uint64_t from = start - x + (lo - (len - x));
        if (!frames_readable(*source, from, from + (hi_all - lo)))
            ready = std::min(ready, lo);
    } else if (shape->blend == dsp::RegionShape::Blend::Head && at < x) {
        const std::uint64_t hi = std::min(hi_all, x);
        if (!frames_readable(*source, shape->end + at, shape->end + hi))
            ready = std::min(ready, at);
    }
    return {data, len, begin, ready, false, shape, allocated_frames(*source)};
}

std::uint64_t read_source_frames(const SourceView& view, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept {
    const std::uint64_t frames = view.frames;
    const float* s = view.samples;
    if (view.shape) {
        for (std::size_t i = 0; i < n; ++i, ++p) {
            if (looping && frames > 0 && p >= frames)
                p %= frames;
            if (p < frames) {
                dsp::shaped_frame(*view.shape, s, view.available, p, out + 2 * i);
            } else {
                out[2 * i] = 0.0f;
                out[2 * i + 1] = 0.0f;
            }
        }
        return p;
    }
    if (looping && frames > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (p >= frames)
                p %= frames;
            out[2 * i] = s[2 * p];
            out[2 * i + 1] = s[2 * p + 1];
            ++p;
        }
        return p;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p < frames) {
            out[2 * i] = s[2 * p];
            out[2 * i + 1] = s[2 * p + 1];
        } else {
            out[2 * i] = 0.0f;
            out[2 * i + 1] = 0.0f;
        }
        ++p;
    }
    return p;
}

std::uint64_t read_source_frames(const dsp::ProcessedRegion& region, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept {
    return read_source_frames(source_view(region, nullptr), p, n, looping, out);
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

// Read modes 0 and 1; true when the voice ended. Ahead of what its source has
// published, a voice stays silent and holds its position.
bool render_direct(Voice& v, Mixer& m, float* buf, std::size_t frames, double r) noexcept {
    // Frames around the read position that must be there: the cubic read's.
    const double reach = v.read_mode == ReadMode::Direct ? 1.0 : 3.0;
    const double behind = v.read_mode == ReadMode::Direct ? 0.0 : 1.0;
    // The frames `left` output frames read from the current position on.
    const auto view_here = [&](std::size_t left) {
        const double from = std::max(std::floor(v.position) - behind, 0.0);
        return source_view(
            *v.region, v.source.get(), base::saturating_cast<std::uint64_t>(from),
            base::saturating_cast<std::uint64_t>(static_cast<double>(left) * r + 4.0 + behind),
            v.shape ? &*v.shape : nullptr);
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
            return false;
        }
        if (v.position >= n) {
            if (!v.looping || src.frames == 0)
                return true;
            v.position = std::fmod(v.position, n);
            if (!src.complete) {
                // A region looping while its file decodes: its start is another run.
                src = view_here(frames - i);
                if (!readable(src)) {
                    m.waiting_for_source = true;
                    return false;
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
    return false;
}

// Read mode 2; true when the voice ended.
bool render_stretched(Voice& v, Mixer& m, float* buf, std::size_t frames, double r) noexcept {
    const SourceView src = source_view(*v.region, v.source.get(), v.stretch_pos,
                                       m.stretch_in.size() / 2, v.shape ? &*v.shape : nullptr);
    dsp::Stretcher& st = *v.stretcher;
    if (std::abs(v.params.semitones - v.semitones_applied) > 0.000001) {
        st.set_transpose(static_cast<float>(v.params.semitones));
        v.semitones_applied = v.params.semitones;
    }
    if (v.params.formants != v.formants_applied) {
        st.set_formants(v.params.formants);
        v.formants_applied = v.params.formants;
    }
    st.set_rate(r);
    const double p0 = v.position;
    constexpr std::size_t kAhead = dsp::Stretcher::kAheadFrames;
    const std::size_t in_capacity = m.stretch_in.size() / 2 - kAhead;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t b = std::min<std::size_t>(frames - done, 4096);
        const double carry = v.stretch_carry + static_cast<double>(b) * r;
        const double whole = std::floor(carry);
        std::size_t count = whole > 0 ? static_cast<std::size_t>(whole) : 0;
        count = std::min(count, in_capacity);
        // Ahead of what the source has published: silent, and nothing moves. A region
        // looping while its file decodes reads on from its start.
        const std::uint64_t need = v.stretch_pos + count + kAhead;
        bool ready = src.complete || (v.stretch_pos >= src.begin && need <= src.ready);
        if (!ready && v.looping && v.shape && v.stretch_pos >= src.begin
            && src.ready == src.frames) {
            const std::uint64_t wrapped = std::min(need - src.frames, src.frames);
            const SourceView head = source_view(*v.region, v.source.get(), 0, wrapped, &*v.shape);
            ready = head.begin == 0 && head.ready >= wrapped;
        }
        if (!ready) {
            m.waiting_for_source = true;
            return false;
        }
        v.stretch_carry = carry - (whole > 0 ? whole : 0);
        float* in = m.stretch_in.data();
        v.stretch_pos = read_source_frames(src, v.stretch_pos, count, v.looping, in);
        if (v.looping && src.frames > 0)
            v.stretch_pos %= src.frames;
        // The frames that follow, offered for catching up, without moving the position.
        read_source_frames(src, v.stretch_pos, kAhead, v.looping, in + 2 * count);
        const std::size_t used =
            st.process(in, count, m.stretch_out.data(), b, in + 2 * count, kAhead);
        v.stretch_pos += used;
        if (v.looping && src.frames > 0)
            v.stretch_pos %= src.frames;
        const float* out = m.stretch_out.data();
        for (std::size_t i = 0; i < b; ++i) {
            ramp(v, m);
            buf[2 * (done + i)] += out[2 * i] * v.gain;
            buf[2 * (done + i) + 1] += out[2 * i + 1] * v.gain;
        }
        done += b;
        v.position = p0 + r * static_cast<double>(done);
    }
    const auto n = static_cast<double>(src.frames);
    if (v.looping && v.position >= n && src.frames > 0) {
        v.position = std::fmod(v.position, n);
        return false;
    }
    return v.position >= n;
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
    if (m.retired_synth.size() < m.retired_synth.capacity())
        m.retired_synth.push_back(std::move(v));
}

// A shaped voice whose source has ended at another length than the declared one takes
// its region, gain and fades from the final length.
void refresh_shape(Voice& v) noexcept {
    if (!v.shape || !v.source)
        return;
    const Availability a = availability(*v.source);
    if (a.complete && a.frames != v.shape_source_frames) {
        v.shape = dsp::region_shape(a.frames, v.source->sample_rate, v.params);
        v.shape_source_frames = a.frames;
    }
}

bool has_beat(const Voice& v) {
    return v.params.beat && *v.params.beat > 0.01;
}

}  // namespace

bool mixer_has_audio_for(const Mixer& m, std::size_t frames) noexcept {
    for (const Voice& v : m.voices) {
        if (!v.source || (v.gain <= 0 && v.target <= 0))
            continue;
        const double r = (v.read_mode == ReadMode::Direct || !std::isfinite(v.params.rate))
                             ? 1.0
                             : dsp::clamp_rate(v.params.rate);
        const double span = static_cast<double>(frames) * r;
        const dsp::RegionShape* shape = v.shape ? &*v.shape : nullptr;
        if (v.read_mode == ReadMode::Stretch && v.stretcher) {
            // As render_stretched reads: the frames fed, and those offered beyond them.
            const SourceView src = source_view(*v.region, v.source.get(), v.stretch_pos,
                                               m.stretch_in.size() / 2, shape);
            const double need = static_cast<double>(v.stretch_pos) + span
                                + static_cast<double>(dsp::Stretcher::kAheadFrames) + 1.0;
            if (!src.complete && !v.looping
                && (v.stretch_pos < src.begin || need > static_cast<double>(src.ready)))
                return false;
            continue;
        }
        // As render_direct reads: the cubic read's frames around each position.
        const double reach = v.read_mode == ReadMode::Direct ? 1.0 : 3.0;
        const double behind = v.read_mode == ReadMode::Direct ? 0.0 : 1.0;
        const double from = std::max(std::floor(v.position) - behind, 0.0);
        const SourceView src =
            source_view(*v.region, v.source.get(), base::saturating_cast<std::uint64_t>(from),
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
        if (v.released || !(v.target > 0))
            continue;
        PlayingVoice p;
        p.beat = v.params.beat;
        p.rate = v.params.rate;
        p.read_mode = v.read_mode;
        p.position = v.position;
        if (v.region) {
            p.frames = v.region->frames;
            p.sample_rate = v.region->sample_rate;
        } else {
            p.beat.reset();  // nothing to count beats in
        }
        p.serial = v.serial;
        p.looping = v.looping;
        return p;
    }
    return std::nullopt;
}

void absorb_added_notes(Mixer& m, MixerHandOver& handover) noexcept {
    synth::SynthVoice v;
    while (handover.added_notes.try_pop(v)) {
        place_note(v, m.frames_rendered);
        if (m.synth_voices.size() >= synth::kMaxSynthVoices) {
            // The oldest goes, as add_synth_voices keeps the newest 64.
            retire_note(m, std::move(m.synth_voices.front()), handover);
            std::move(m.synth_voices.begin() + 1, m.synth_voices.end(), m.synth_voices.begin());
            m.synth_voices.pop_back();
        }
        m.synth_voices.push_back(std::move(v));
    }
}

void mix_voices(Mixer& m, float* buf, std::size_t frames, EndedSink* ended,
                MixerHandOver* handover) noexcept {
    std::fill(buf, buf + 2 * frames, 0.0f);
    m.click_events.clear();
    m.waiting_for_source = false;

    bool grid_voice = false;
    for (std::size_t j = 0; j < m.voices.size();) {
        Voice& v = m.voices[j];
        const bool may_click = m.click_enabled && !v.released;
        if (v.gain <= 0 && v.target <= 0) {
            if (v.released)
                retire(m, j, handover);
            else
                ++j;
            continue;
        }
        if (!v.released && has_beat(v))
            grid_voice = true;
        const double r = (v.read_mode == ReadMode::Direct || !std::isfinite(v.params.rate))
                             ? 1.0
                             : dsp::clamp_rate(v.params.rate);
        const double p0 = v.position;
        refresh_shape(v);
        const bool done = v.read_mode == ReadMode::Stretch && v.stretcher
                              ? render_stretched(v, m, buf, frames, r)
                              : render_direct(v, m, buf, frames, r);
        if (may_click && has_beat(v))
            beat_grid_clicks(v, m, frames, p0, r);
        note_rendered(v, p0, r, frames, m.frames_rendered + frames);
        if (done) {
            if (!v.released && ended)
                ended->post_ended(v.id);
            retire(m, j, handover);
        } else if (v.released && v.gain <= 0 && v.target <= 0) {
            retire(m, j, handover);
        } else {
            ++j;
        }
    }
    if (m.click_clock && !grid_voice && m.click_enabled && frames > 0)
        clock_clicks(m, frames);
    sound_clicks(m, buf, frames);

    mix_notes(m, buf, frames);
    if (handover) {
        while (!m.retired_synth.empty()
               && handover->retired_notes.try_push(std::move(m.retired_synth.back())))
            m.retired_synth.pop_back();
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
