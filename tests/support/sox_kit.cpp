/*
 * Renders drum hits and plucked strings with sox, then mixes them into drum loops and strummed
 * chords. The kit has to be made first: it holds the rendered sounds, and the loop and strum
 * builders only add scaled copies of them to silence. Everything is mono at one rate, so a time
 * turns into a sample index by one multiplication. Overlapping hits simply add up, with no limit
 * at full scale.
 */
#include "test_support/sox_kit.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "test_support/tools.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRate = 44100;

// One sox render, `effects` after "-n", read back as raw native floats.
std::vector<float> render(const fs::path& dir, const std::string& name,
                          const std::vector<std::string>& effects) {
    const fs::path out = dir / (name + ".f32");
    // With -R sox seeds its random generator the same way on each run, so the noise sounds repeat.
    // The effects have to follow the output file name.
    std::vector<std::string> args{
        "-R", "-n", "-r",  std::to_string(kRate), "-c", "1", "-e", "floating-point", "-b",
        "32", "-t", "raw", out.string()};
    args.insert(args.end(), effects.begin(), effects.end());
    const RunResult r = run_program("sox", args);
    // A failed run fails the test without stopping it; if no output file exists, the result is an
    // empty vector.
    EXPECT_EQ(r.exit_code, 0) << "sox " << name << ": " << r.output;
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> x(bytes.size() / sizeof(float));
    std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
    return x;
}

// Adds a hit without ever growing the output: whatever reaches past the end is cut off. A start of
// 0.5 s is index 22050. A negative start wraps to a huge index, so nothing is mixed.
void mix_in(std::vector<float>& out, const std::vector<float>& hit, double at_seconds,
            double gain) {
    const auto first = static_cast<std::size_t>(std::llround(at_seconds * kRate));
    for (std::size_t i = 0; i < hit.size() && first + i < out.size(); ++i)
        out[first + i] += static_cast<float>(gain) * hit[i];
}

}  // namespace

SoxKit make_sox_kit(const fs::path& dir) {
    SoxKit kit;
    kit.kick = render(
        dir, "kick",
        {"synth", "0.35", "sine", "130:45", "fade", "l", "0.001", "0.35", "0.33", "gain", "-2"});
    // Six milliseconds of noise on top of the falling sine give the kick its attack.
    const std::vector<float> beater =
        render(dir, "beater", {"synth", "0.006", "noise", "lowpass", "3000", "gain", "-10"});
    mix_in(kit.kick, beater, 0.0, 1.0);
    kit.snare = render(dir, "snare",
                       {"synth", "0.2", "noise", "highpass", "250", "lowpass", "7000", "fade", "l",
                        "0", "0.2", "0.19", "gain", "-3"});
    const std::vector<float> body = render(
        dir, "snare_body",
        {"synth", "0.09", "sine", "190:170", "fade", "l", "0", "0.09", "0.08", "gain", "-6"});
    mix_in(kit.snare, body, 0.0, 1.0);
    kit.hat = render(dir, "hat",
                     {"synth", "0.05", "noise", "highpass", "7000", "fade", "l", "0", "0.05",
                      "0.048", "gain", "-8"});
    const std::vector<float> burst = render(dir, "clap_burst",
                                            {"synth", "0.12", "noise", "bandpass", "1200", "600h",
                                             "fade", "l", "0", "0.12", "0.11", "gain", "-2"});
    // Room for the last of the three bursts: it starts 20 ms in, at sample 882, which is exactly
    // the extra length added here.
    kit.clap.assign(burst.size() + 2 * kRate / 100, 0.0f);
    for (int k = 0; k < 3; ++k)
        mix_in(kit.clap, burst, 0.01 * k, k == 2 ? 1.0 : 0.6);

    // Notes run from low to high, and strum() relies on that order. It also takes the top three
    // strings for an upstroke, so a chord needs at least three notes.
    const std::vector<std::vector<std::string>> shapes = {
        {"E2", "B2", "E3", "G3", "B3", "E4"},  // E minor
        {"A2", "E3", "A3", "C4", "E4"},        // A minor
        {"C3", "E3", "G3", "C4", "E4"},        // C
        {"G2", "B2", "D3", "G3", "B3", "G4"},  // G
    };
    for (std::size_t c = 0; c < shapes.size(); ++c) {
        std::vector<std::vector<float>> strings;
        // Chords share notes such as E3, which are rendered again into the same file; each render
        // is read back before the next one starts.
        for (const std::string& note : shapes[c])
            strings.push_back(render(
                dir, "pluck_" + note,
                {"synth", "2.5", "pluck", note, "fade", "l", "0", "2.5", "1.5", "gain", "-12"}));
        kit.chords.push_back(std::move(strings));
    }
    return kit;
}

Audio groove_loop(const SoxKit& kit, const Groove& g) {
    const double beat = 60.0 / g.bpm;
    const int beats = g.beats_per_bar * g.bars;
    // The length is a whole number of beats, so the loop can repeat in time: 8 beats at 120 bpm
    // make 4 s. Tails of the last hits are cut, not wrapped to the start.
    Audio a = silence(beats * beat, kRate, 1);
    std::vector<float>& x = a.samples;
    for (int b = 0; b < beats; ++b) {
        // Beat within the bar, from 0, so the downbeat is q == 0.
        const int q = b % g.beats_per_bar;
        const double t = b * beat;
        switch (g.style) {
            case GrooveStyle::rock:
                if (q % 2 == 0)
                    mix_in(x, kit.kick, t, 1.0);
                else
                    mix_in(x, kit.snare, t, 0.9);
                mix_in(x, kit.hat, t, 0.5);
                mix_in(x, kit.hat, t + beat / 2, 0.35);
                break;
            case GrooveStyle::four_floor:
                mix_in(x, kit.kick, t, 1.0);
                if (q % 2 == 1)
                    mix_in(x, kit.clap, t, 0.8);
                mix_in(x, kit.hat, t + beat / 2, 0.5);
                break;
            // The snare is mixed at 1.4 against 1.0 for the downbeat kick, so the heaviest gain
            // falls off the downbeat.
            case GrooveStyle::backbeat:
                if (q == 0)
                    mix_in(x, kit.kick, t, 1.0);
                else if (q == 2)
                    mix_in(x, kit.kick, t, 0.55);
                else
                    mix_in(x, kit.snare, t, 1.4);
                mix_in(x, kit.hat, t + beat / 2, 0.35);
                break;
            case GrooveStyle::waltz:
                if (q == 0)
                    mix_in(x, kit.kick, t, 1.0);
                else
                    mix_in(x, kit.snare, t, 0.6);
                mix_in(x, kit.hat, t + beat / 2, 0.35);
                break;
            // Differs from waltz in the second beat, which gets only a hat; the snare is left for
            // the third.
            case GrooveStyle::waltz_snare:
                if (q == 0)
                    mix_in(x, kit.kick, t, 1.0);
                else if (q == 1)
                    mix_in(x, kit.hat, t, 0.6);
                else
                    mix_in(x, kit.snare, t, 0.8);
                mix_in(x, kit.hat, t + beat / 2, 0.3);
                break;
        }
    }
    return a;
}

Audio strum(const SoxKit& kit, const Strum& s) {
    Audio a = silence(s.seconds, kRate, 1);
    // Chord numbers wrap around: with four chords, 5 picks the second. The kit must hold at least
    // one chord, or the remainder divides by zero.
    const auto& strings = kit.chords.at(static_cast<std::size_t>(s.chord) % kit.chords.size());
    const double step = s.spacing_ms / 1000.0;
    // At 20 ms spacing the fifth string starts 80 ms after the first.
    for (std::size_t i = 0; i < strings.size(); ++i)
        mix_in(a.samples, strings[i], static_cast<double>(i) * step, 1.0);
    if (s.with_upstroke) {
        // Back up over the top strings only, as a hand does.
        const std::size_t top = strings.size() - 3;
        // The index is compared before it is decremented, so it stops at top. With six strings it
        // visits 5, 4 and 3, delayed by 0, 1 and 2 steps from the start of the upstroke.
        for (std::size_t i = strings.size(); i-- > top;)
            mix_in(a.samples, strings[i],
                   s.upstroke_s + static_cast<double>(strings.size() - 1 - i) * step, 0.6);
    }
    return a;
}

}  // namespace vesk::test
