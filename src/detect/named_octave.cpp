#include "detect/named_octave.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "detect/loop_tempo.hpp"

namespace vesk::detect {
namespace {

constexpr std::array<TempoRatio, 6> kRatios{{{2, 1}, {1, 2}, {3, 2}, {2, 3}, {4, 3}, {3, 4}}};
constexpr double kTolerance = 0.02;

bool within(double heard, double expected) {
    return std::abs(heard - expected) <= kTolerance * expected;
}

// A bar of `beats` new beats as the grid stores it: two as four (a backbeat's half
// bar), multiples of four as four and of three as three; 0 for anything else.
std::uint8_t bar_length(int beats) {
    if (beats == 2 || (beats > 0 && beats % 4 == 0))
        return 4;
    if (beats > 0 && beats % 3 == 0)
        return 3;
    return 0;
}

}  // namespace

std::optional<TempoRatio> named_tempo_ratio(double heard, double named) {
    if (!(heard > 0) || !(named > 0) || within(heard, named))
        return std::nullopt;
    for (const TempoRatio r : kRatios)
        if (within(heard, named * r.num / r.den))
            return r;
    return std::nullopt;
}

records::Rhythm rhythm_at_ratio(const records::Rhythm& in, TempoRatio k, ClipShape shape) {
    records::Rhythm out;
    out.first_beat = in.first_beat;
    out.beat_seconds = in.beat_seconds * k.num / k.den;
    // Old beats d and b become d * den / num and b * den / num new ones.
    if (in.downbeat && in.bar_beats) {
        const int d = *in.downbeat * k.den;
        const int b = *in.bar_beats * k.den;
        const int beats = b % k.num == 0 ? b / k.num : 0;
        const std::uint8_t bar = bar_length(beats);
        if (beats == 2 && shape == ClipShape::loop) {
            out.bar_beats = bar;
            out.downbeat = 0;
        } else if (bar && d % k.num == 0) {
            out.bar_beats = bar;
            out.downbeat = static_cast<std::uint8_t>((d / k.num) % bar);
        }
    }
    if (in.subdivision) {
        const int s = *in.subdivision * k.num;
        if (s % k.den == 0 && s / k.den >= 2 && s / k.den <= 4)
            out.subdivision = static_cast<std::uint8_t>(s / k.den);
    }
    return out;
}

void take_named_octave(meta::ResolvedMetadata& m, std::optional<double> named_bpm) {
    if (!named_bpm || !m.bpm || m.bpm_source != meta::kSourceAudio)
        return;
    const auto k = named_tempo_ratio(*m.bpm, *named_bpm);
    if (!k)
        return;
    m.bpm = round_loop_tempo(*m.bpm * k->den / k->num);
    if (m.rhythm)
        m.rhythm = rhythm_at_ratio(*m.rhythm, *k,
                                   m.kind == meta::kKindLoop ? ClipShape::loop : ClipShape::other);
}

}  // namespace vesk::detect
