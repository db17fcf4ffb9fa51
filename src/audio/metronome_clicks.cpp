#include "audio/metronome_clicks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/saturating.hpp"

namespace vesk::audio {

void beat_grid_clicks(const Voice& v, Mixer& m, std::size_t frames, double p0, double r) noexcept {
    const dsp::ProcessedRegion& region = *v.region;
    const double s = region.sample_rate;
    const double beat = *v.params.beat * s;
    const auto& rhythm = v.params.rhythm;
    double o = 0;
    std::int64_t d = 1;
    if (rhythm) {
        if (!region.reversed) {
            o = rhythm->first_beat * s - static_cast<double>(region.start_frame);
        } else {
            o = static_cast<double>(region.end_frame) - rhythm->first_beat * s;
            d = -1;
        }
    }
    const bool bars = rhythm && rhythm->downbeat && rhythm->bar_beats && *rhythm->bar_beats > 0;
    const auto n_frames = static_cast<double>(region.frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double x = p0 + static_cast<double>(i) * r;
        if (v.looping) {
            if (n_frames > 0)
                x = std::fmod(x, n_frames);
        } else if (x >= n_frames) {
            return;
        }
        const std::int64_t n =
            base::saturating_cast<std::int64_t>(std::floor((x - o + 0.000001) / beat));
        const std::int64_t nd = n * d;
        if (rhythm && nd < 0)
            continue;
        if (static_cast<double>(n) * beat + o > x - r + 0.000001) {
            if (m.click_events.size() >= kMaxClickEvents)
                return;
            bool accent = false;
            if (bars) {
                const std::int64_t k = *rhythm->bar_beats;
                std::int64_t q = (nd - static_cast<std::int64_t>(*rhythm->downbeat)) % k;
                if (q < 0)
                    q += k;
                accent = q == 0;
            } else {
                accent = !rhythm && n % 4 == 0;
            }
            m.click_events.push_back({i, accent});
        }
    }
}

void clock_clicks(Mixer& m, std::size_t frames) noexcept {
    const ClickClock& c = *m.click_clock;
    const double b = c.beat_frames;
    if (!(b > 0) || !std::isfinite(b) || !std::isfinite(c.origin))
        return;
    const auto t = static_cast<double>(m.frames_rendered);
    double n = std::max(std::ceil((t - c.origin) / b), 0.0);
    while (n * b + c.origin < t + static_cast<double>(frames)) {
        const std::int64_t k = base::saturating_cast<std::int64_t>(n);
        if (k != m.last_clock_beat) {
            if (m.click_events.size() >= kMaxClickEvents)
                return;
            m.last_clock_beat = k;
            const double at = std::max(std::floor(n * b + c.origin - t), 0.0);
            const auto frame =
                std::min(static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(frames - 1));
            m.click_events.push_back({frame, k % 4 == 0});
        }
        n += 1;
    }
}

void sound_clicks(Mixer& m, float* buf, std::size_t frames) noexcept {
    const auto rate = static_cast<float>(m.sample_rate);
    const float decay = std::exp(-1.0f / (rate * 0.025f));
    std::size_t next = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        bool sounding = false;
        while (next < m.click_events.size() && m.click_events[next].frame == i) {
            const bool accent = m.click_events[next].accent;
            m.click_amp = 0.32f;
            m.click_phase = 0.0f;
            m.click_freq = accent ? 1760.0f : 1175.0f;
            sounding = true;
            ++next;
        }
        if (!sounding)
            sounding = click_ringing(m);
        if (!sounding)
            continue;
        const float s = std::sin(m.click_phase * 6.2831855f);
        m.click_phase += m.click_freq / rate;
        m.click_phase -= std::floor(m.click_phase);
        buf[2 * i] += m.click_amp * s;
        buf[2 * i + 1] += m.click_amp * s;
        m.click_amp *= decay;
    }
}

}  // namespace vesk::audio
