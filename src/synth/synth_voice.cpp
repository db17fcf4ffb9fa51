#include "synth/synth_voice.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vesk::synth {
namespace {

std::atomic<std::uint32_t> seed_counter{2654435769u};

constexpr float kTwoPi = 6.2831855f;

// A phase that advanced loses its whole part. Phases stay in 0..1, so the floor is
// needed only on the frame that wraps.
inline float wrap(float phase) noexcept {
    return phase >= 1.0f ? phase - std::floor(phase) : phase;
}

// A triangle from -1 to 1 over a phase in 0..1 (floor(x + 0.5) is 0 or 1 there).
inline float tri(float x) noexcept {
    return std::abs(x - (x + 0.5f >= 1.0f ? 1.0f : 0.0f)) * 4.0f - 1.0f;
}

// sin(2 pi x), to within a few units of the last place of a float: the argument is
// reduced to a quarter cycle and the sine's series taken to the 11th power. Four to five
// times cheaper than sinf, which keeps 64 voices far below the callback's budget.
inline float sin_cycles(float x) noexcept {
    constexpr float kRound = 12582912.0f;         // 1.5 x 2^23: adding it rounds to an integer
    const float r = x - ((x + kRound) - kRound);  // -0.5 .. 0.5
    // sin(2 pi r) = sign(r) sin(2 pi a) with a = min(|r|, 0.5 - |r|) in 0 .. 0.25;
    // no branch, so a loop of these becomes vector code.
    const float m = std::abs(r);
    const float y = std::min(m, 0.5f - m) * kTwoPi;
    const float y2 = y * y;
    const float s = y
                    * (1.0f
                       + y2
                             * (-1.6666667e-1f
                                + y2
                                      * (8.3333333e-3f
                                         + y2
                                               * (-1.9841270e-4f
                                                  + y2 * (2.7557319e-6f + y2 * -2.5052108e-8f)))));
    return std::copysign(s, r);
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

namespace {

// Frames per pass of the oscillators: the envelope and the phases are stepped frame by
// frame first, then the sines of the whole pass are taken in one loop of fixed length,
// which the compiler turns into vector code.
constexpr std::size_t kPass = 32;

// The envelope of the next frame, then the frame's time step.
inline float step_envelope(SynthVoice& v, const Envelope& env, float dt) noexcept {
    const float t = static_cast<float>(v.elapsed) * dt;
    if (!v.released && v.elapsed >= v.length)
        v.released = true;
    if (t < env.attack && !v.released)
        return t / env.attack;
    const float e =
        v.released ? v.env * env.release : (v.env - env.sustain) * env.decay + env.sustain;
    return e > 1e-20f ? e : 0.0f;  // never subnormal
}

struct Pass {
    alignas(16) float phase[kPass] = {};
    alignas(16) float index[kPass] = {};
    alignas(16) float amp[kPass] = {};
    alignas(16) float y[kPass] = {};
    alignas(16) float tri_a[kPass] = {};
    alignas(16) float tri_b[kPass] = {};
};

// Keys and pad from frame k on; true when the voice finished. The voice's state is
// worked on in locals: stores into the pass arrays could otherwise alias it, and the
// compiler would reload it on every frame.
bool render_oscillators(SynthVoice& voice, float* buffer, std::size_t k, std::size_t frames,
                        const Envelope& env, float dt, float p) noexcept {
    const bool keys = voice.preset != records::Preset::kPad;
    const float index_fall = std::exp(-dt / 0.3f);
    const float velocity = voice.velocity;
    const std::uint64_t length = voice.length;
    float level = voice.env, phase_a = voice.phase_a, phase_b = voice.phase_b,
          phase_sub = voice.phase_sub, index_decay = voice.index_decay;
    std::uint64_t elapsed = voice.elapsed;
    bool released = voice.released, finished = false;
    Pass pass;
    while (k < frames && !finished) {
        const std::size_t n = std::min(kPass, frames - k);
        std::size_t m = 0;
        while (m < n) {
            const float t = static_cast<float>(elapsed) * dt;
            if (!released && elapsed >= length)
                released = true;
            float e;
            if (t < env.attack && !released) {
                e = t / env.attack;
            } else {
                e = released ? level * env.release
                             : (level - env.sustain) * env.decay + env.sustain;
                e = e > 1e-20f ? e : 0.0f;  // never subnormal
            }
            if (keys) {
                // Carrier and modulator share the frequency, so their phases are equal.
                pass.phase[m] = phase_a;
                pass.index[m] = (1.6f * index_decay + 0.12f) * (1.0f / kTwoPi);
                // Far below any audible effect it stops, before it turns subnormal
                // (subnormal arithmetic is many times slower).
                index_decay = index_decay > 1e-20f ? index_decay * index_fall : 0.0f;
                phase_a = wrap(phase_a + p);
                phase_b = wrap(phase_b + p);
            } else {
                pass.phase[m] = phase_sub;
                pass.tri_a[m] = tri(phase_a);
                pass.tri_b[m] = tri(phase_b);
                phase_a = wrap(phase_a + p * 1.0034717f);
                phase_b = wrap(phase_b + p / 1.0034717f);
                phase_sub = wrap(phase_sub + 0.5f * p);
            }
            pass.amp[m] = velocity * e * 0.2f;
            ++elapsed;
            level = e;
            ++m;
            if (released && e < 0.001f) {
                finished = true;
                break;
            }
        }
        float* out = buffer + 2 * k;
        if (keys) {
            for (std::size_t i = 0; i < kPass; ++i)
                pass.y[i] = sin_cycles(pass.phase[i] + sin_cycles(pass.phase[i]) * pass.index[i]);
            for (std::size_t i = 0; i < m; ++i) {
                out[2 * i] += pass.y[i] * pass.amp[i];
                out[2 * i + 1] += pass.y[i] * pass.amp[i];
            }
        } else {
            for (std::size_t i = 0; i < kPass; ++i)
                pass.y[i] = sin_cycles(pass.phase[i]) * 0.35f;
            for (std::size_t i = 0; i < m; ++i) {
                const float ta = pass.tri_a[i], tb = pass.tri_b[i], sub = pass.y[i];
                out[2 * i] += ((tb * 0.25f + ta * 0.75f) * 0.5f + sub) * pass.amp[i];
                out[2 * i + 1] += ((tb * 0.75f + ta * 0.25f) * 0.5f + sub) * pass.amp[i];
            }
        }
        k += m;
    }
    voice.env = level;
    voice.phase_a = phase_a;
    voice.phase_b = phase_b;
    voice.phase_sub = phase_sub;
    voice.index_decay = index_decay;
    voice.elapsed = elapsed;
    voice.released = released;
    return finished || synth_voice_finished(voice);
}

}  // namespace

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
    if (v.preset != records::Preset::kPluck)
        return render_oscillators(v, buffer, k, frames, env, dt, p);
    const std::size_t n = v.string.size();
    for (; k < frames; ++k) {
        const float e = step_envelope(v, env, dt);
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
        const float a = v.velocity * e * 0.2f;
        buffer[2 * k] += y * 1.2f * a;
        buffer[2 * k + 1] += y * 1.2f * a;
        ++v.elapsed;
        v.env = e;
        if (v.released && e < 0.001f)
            return true;
    }
    return synth_voice_finished(v);
}

std::uint64_t synth_voice_frames_bound(const SynthVoice& v, std::uint32_t rate) noexcept {
    // The release's time constant per preset (see envelope_of); ln(1000) of them bring 1
    // to 0.001, with room for the rounding of a float multiplied frame by frame.
    const double tau = v.preset == records::Preset::kPad     ? 0.3
                       : v.preset == records::Preset::kPluck ? 0.06
                                                             : 0.12;
    const auto release =
        static_cast<std::uint64_t>(std::ceil(tau * 6.907755 * 1.02 * static_cast<double>(rate)));
    return v.length + release + 64;
}

float synth_voice_peak_bound(const SynthVoice& v) noexcept {
    // The envelope stays at or below 1; the amplitude is velocity x envelope x 0.2.
    const float amp = v.velocity * 0.2f * 1.0001f;
    if (v.preset == records::Preset::kPad)
        return amp * (0.5f + 0.35f);
    if (v.preset != records::Preset::kPluck)
        return amp;
    // The string's loop filter never lifts its peak by more than kPluckRise (measured
    // over every pitch, with room): 1.2 x that on the string's first values.
    constexpr float kPluckRise = 1.25f;
    float peak = 0;
    for (float x : v.string)
        peak = std::max(peak, std::abs(x));
    return amp * 1.2f * kPluckRise * peak;
}

float synth_voice_level_bound(const SynthVoice& v, std::uint64_t frame,
                              std::uint32_t rate) noexcept {
    const auto r = static_cast<double>(rate);
    double attack = 0.002, decay = 1.4, sustain = 0, release = 0.12;  // keys
    if (v.preset == records::Preset::kPad) {
        attack = 0.28, decay = 1.0, sustain = 0.7, release = 0.3;
    } else if (v.preset == records::Preset::kPluck) {
        attack = 0.001, decay = 0, sustain = 1, release = 0.06;
    }
    const auto a = static_cast<std::uint64_t>(std::ceil(attack * r)) + 1;
    // After the attack the level falls towards the sustain, and after the release to 0.
    const auto held = [&](std::uint64_t k) {
        if (k <= a || decay == 0)
            return 1.0;
        return sustain + (1 - sustain) * std::exp(-static_cast<double>(k - a) / (decay * r));
    };
    double level =
        frame < v.length
            ? held(frame)
            : held(v.length) * std::exp(-static_cast<double>(frame - v.length) / (release * r));
    // Room for the rounding of a float envelope stepped frame by frame.
    return static_cast<float>(std::min(1.0, level * 1.01));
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
