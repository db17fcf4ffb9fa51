#include "synth/synth_voice.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vesk::synth {
namespace {

std::atomic<std::uint32_t> seed_counter{2654435769u};

constexpr float kTwoPi = 6.2831855f;

inline float wrap(float phase) noexcept {
    return phase - std::floor(phase);
}

inline float tri(float x) noexcept {
    return std::abs(x - std::floor(x + 0.5f)) * 4.0f - 1.0f;
}

struct Envelope {
    float attack, decay, sustain, release;
};

Envelope envelope_of(records::Preset preset, float dt) noexcept {
    switch (preset) {
        case records::Preset::kPad:
            return {0.28f, std::exp(-dt), 0.7f, std::exp(-dt / 0.3f)};
        case records::Preset::kPluck:
            return {0.001f, 1.0f, 1.0f, std::exp(-dt / 0.06f)};
        case records::Preset::kKeys:
        default:
            return {0.002f, std::exp(-dt / 1.4f), 0.0f, std::exp(-dt / 0.12f)};
    }
}

}  // namespace

std::uint32_t next_seed() noexcept {
    return seed_counter.fetch_add(1831565813u, std::memory_order_relaxed);
}

SynthVoice synth_voice_new(float pitch, std::uint64_t length, float velocity,
                           records::Preset preset, std::uint32_t rate, std::uint32_t seed) {
    SynthVoice v;
    if (rate == 0)
        rate = 48000;
    const float n = std::isnan(pitch) ? 0.0f : std::clamp(pitch, 0.0f, 127.0f);
    v.freq = 440.0f * std::exp2((n - 69.0f) / 12.0f);
    v.preset = preset;
    const auto r = static_cast<float>(rate);
    if (preset == records::Preset::kPluck) {
        const float p = r / v.freq;
        const float whole = std::floor(p - 0.6f);
        const std::size_t count =
            std::max<std::size_t>(whole > 0 ? static_cast<std::size_t>(whole) : 0, 2);
        const float w = p - 0.5f - static_cast<float>(count);
        v.allpass_coef = (1.0f - w) / (1.0f + w);
        v.string.resize(count);
        std::uint32_t x = seed | 1u;
        float s = 0;
        double sum = 0;
        for (auto& slot : v.string) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const float u = static_cast<float>(static_cast<double>(x) * 0x1p-32 * 2.0 - 1.0);
            s = s * 0.45f + u * 0.55f;
            slot = s;
            sum += s;
        }
        const auto mean = static_cast<float>(sum / static_cast<double>(count));
        for (auto& slot : v.string)
            slot -= mean;
        const float t = std::clamp(3.0f * std::sqrt(220.0f / v.freq), 0.7f, 4.0f);
        v.feedback = std::exp(-6.9077554f / (t * r));
    }
    v.length = std::max<std::uint64_t>(length, rate / 100);
    v.velocity = std::isnan(velocity) ? 0.0f : std::clamp(velocity, 0.0f, 1.0f);
    return v;
}

bool synth_voice_render(SynthVoice& v, float* buffer, std::size_t values, std::size_t frames,
                        float rate) noexcept {
    frames = std::min(frames, values / 2);
    std::size_t k = 0;
    if (v.delay > 0) {
        const std::uint64_t d = std::min<std::uint64_t>(frames, v.delay);
        v.delay -= d;
        k = static_cast<std::size_t>(d);
        if (k == frames)
            return false;
    }
    const float dt = 1.0f / rate;
    const Envelope env = envelope_of(v.preset, dt);
    const float p = v.freq * dt;
    for (; k < frames; ++k) {
        const float t = static_cast<float>(v.elapsed) * dt;
        if (!v.released && v.elapsed >= v.length)
            v.released = true;
        float e;
        if (v.released)
            e = v.env * env.release;
        else if (t < env.attack)
            e = t / env.attack;
        else
            e = (v.env - env.sustain) * env.decay + env.sustain;

        float left, right;
        switch (v.preset) {
            case records::Preset::kPad: {
                const float s = std::sin(kTwoPi * v.phase_sub) * 0.35f;
                const float ta = tri(v.phase_a), tb = tri(v.phase_b);
                left = (tb * 0.25f + ta * 0.75f) * 0.5f + s;
                right = (tb * 0.75f + ta * 0.25f) * 0.5f + s;
                v.phase_a = wrap(v.phase_a + p * 1.0034717f);
                v.phase_b = wrap(v.phase_b + p / 1.0034717f);
                v.phase_sub = wrap(v.phase_sub + 0.5f * p);
                break;
            }
            case records::Preset::kPluck: {
                const std::size_t n = v.string.size();
                float y = 0;
                if (n > 0) {
                    y = v.string[v.string_pos];
                    const float a = (v.last + y) * 0.5f;
                    v.allpass_y = v.allpass_x + v.allpass_coef * a - v.allpass_coef * v.allpass_y;
                    v.allpass_x = a;
                    v.string[v.string_pos] = v.feedback * v.allpass_y;
                    if (++v.string_pos >= n)
                        v.string_pos = 0;
                    v.last = y;
                }
                left = right = y * 1.2f;
                break;
            }
            case records::Preset::kKeys:
            default: {
                const float index = 1.6f * std::exp(-t / 0.3f) + 0.12f;
                const float y = std::sin(kTwoPi * v.phase_a + std::sin(kTwoPi * v.phase_b) * index);
                v.phase_a = wrap(v.phase_a + p);
                v.phase_b = wrap(v.phase_b + p);
                left = right = y;
                break;
            }
        }
        const float a = v.velocity * e * 0.2f;
        buffer[2 * k] += left * a;
        buffer[2 * k + 1] += right * a;
        ++v.elapsed;
        v.env = e;
        if (v.released && e < 0.001f)
            return true;
    }
    return synth_voice_finished(v);
}

void render_synth_notes(std::span<const ScheduledNote> notes, records::Preset preset,
                        std::uint32_t rate, float* buffer, std::size_t values) {
    const std::size_t frames = values / 2;
    for (const ScheduledNote& n : notes) {
        if (n.start >= frames)
            continue;
        SynthVoice v = synth_voice_new(n.pitch, n.length, n.velocity, preset, rate, next_seed());
        const auto start = static_cast<std::size_t>(n.start);
        synth_voice_render(v, buffer + 2 * start, values - 2 * start, frames - start,
                           static_cast<float>(rate));
    }
}

}  // namespace vesk::synth
