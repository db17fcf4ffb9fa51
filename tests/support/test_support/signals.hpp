#pragma once

// Synthetic test material for the tempo and key tests: drum loops at a known tempo
// and sustained chords of known notes, mono at any rate.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "test_support/audio_files.hpp"

namespace vesk::test {

struct DrumLoop {
    double bpm = 120;
    double beats = 32;        // length of the music in beats
    double lead_silence = 0;  // seconds of silence before the first beat
    bool triplet = false;     // hats on the triplet positions instead of the offbeats
    unsigned sample_rate = 44100;
};

// Kick (with a broadband click) on every beat, snare on beats 2 and 4, quieter hats
// between.
inline Audio drum_loop(const DrumLoop& d) {
    const double beat = 60.0 / d.bpm;
    Audio a = silence(d.lead_silence + d.beats * beat, d.sample_rate, 1);
    const double rate = d.sample_rate;
    std::uint32_t seed = 11;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const auto add = [&](double at, double seconds, auto&& sample) {
        const auto first = static_cast<std::size_t>(std::llround(at * rate));
        const auto count = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < count && first + i < a.samples.size(); ++i)
            a.samples[first + i] += static_cast<float>(sample(static_cast<double>(i) / rate));
    };
    // A quiet bed under the whole loop, as real recordings have between hits.
    const double music_start = d.lead_silence;
    add(music_start, d.beats * beat, [&](double) { return 0.004 * noise(); });
    // Hats and snares have little low end: differenced noise.
    double last = 0, last2 = 0;
    const auto bright = [&] {
        const double x = noise();
        const double y = x - 2 * last + last2;
        last2 = last;
        last = x;
        return 0.2 * y;
    };
    const auto mid = [&] {
        const double x = noise();
        const double y = x - last;
        last = x;
        return 0.5 * y;
    };
    for (int b = 0; b < static_cast<int>(d.beats); ++b) {
        const double t = d.lead_silence + b * beat;
        double phase = 0;
        add(t, 0.15, [&](double s) {
            phase += 2 * std::numbers::pi * (50.0 + 90.0 * std::exp(-s * 40.0)) / rate;
            return 0.8 * std::exp(-s * 25.0) * std::sin(phase);
        });
        add(t, 0.005, [&](double) { return 0.6 * noise(); });  // the beater's click
        if (b % 2 == 1)
            add(t, 0.1, [&](double s) { return 0.5 * std::exp(-s * 35.0) * mid(); });
        const std::initializer_list<double> straight{0.5};
        const std::initializer_list<double> triplets{1.0 / 3.0, 2.0 / 3.0};
        for (const double f : d.triplet ? triplets : straight)
            add(t + f * beat, 0.03, [&](double s) { return std::exp(-s * 150.0) * bright(); });
    }
    return a;
}

// Sustained sines of the given MIDI notes, in turn (`arpeggio`) or together.
inline Audio notes(std::initializer_list<int> midi, double seconds_each, bool arpeggio,
                   unsigned sample_rate = 22050) {
    const std::size_t per = static_cast<std::size_t>(seconds_each * sample_rate);
    const std::size_t total = arpeggio ? per * midi.size() : per;
    Audio a = silence(static_cast<double>(total) / sample_rate, sample_rate, 1);
    std::size_t k = 0;
    for (const int n : midi) {
        const double hz = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        const std::size_t first = arpeggio ? k * per : 0;
        for (std::size_t i = 0; i < per && first + i < a.samples.size(); ++i)
            a.samples[first + i] += static_cast<float>(
                0.15 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / sample_rate));
        ++k;
    }
    return a;
}

}  // namespace vesk::test
