#include "detect/loop_tempo.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "detect/beat_grid.hpp"
#include "detect/onset_tempo.hpp"

namespace vesk::detect {
namespace {

struct BarHypothesis {
    double bars;
    double weight;
    double beats_per_bar = 4;
};

constexpr std::array<BarHypothesis, 11> kBarHypotheses{{{1, 1.0},
                                                        {2, 1.0},
                                                        {4, 1.0},
                                                        {8, 1.0},
                                                        {16, 1.0},
                                                        {32, 1.0},
                                                        {3, 0.9},
                                                        {6, 0.9},
                                                        {12, 0.9},
                                                        {24, 0.9},
                                                        {5, 0.8}}};

// The same counts of 3-beat bars, each weighted just below its 4-beat twin so that a
// length that both explain keeps reading as 4-beat bars.
constexpr std::array<BarHypothesis, 11> kThreeBeatHypotheses{{{1, 0.95, 3},
                                                              {2, 0.95, 3},
                                                              {4, 0.95, 3},
                                                              {8, 0.95, 3},
                                                              {16, 0.95, 3},
                                                              {32, 0.95, 3},
                                                              {3, 0.85, 3},
                                                              {6, 0.85, 3},
                                                              {12, 0.85, 3},
                                                              {24, 0.85, 3},
                                                              {5, 0.75, 3}}};

// A loop's length is also read as 3-beat bars unless its beat grid heard bars of 4: a
// grid in 3, a 2-beat pattern (all that six beats of two 3/4 bars can show), a grid
// without a meter and no grid at all leave them in. A one-shot is no run of bars: three
// beats that happen to fit its length say nothing.
bool three_beat_bars_possible(ClipShape shape, const std::optional<BeatGridFit>& grid) {
    return shape == ClipShape::loop && (!grid || grid->heard_bar_beats != 4);
}

// A triplet grid at tempo 1/g that reads better as sixteenths at three quarters of it.
std::optional<TempoEstimate> three_quarter_correction(const features::FeatureSet& f,
                                                      const OnsetAutocorrelation& acf,
                                                      const records::Rhythm& grid,
                                                      std::size_t start, ClipShape shape) {
    const double fps = f.frames_per_second;
    const double g = grid.beat_seconds;
    const double slower = 45.0 / g;
    if (!(slower >= 60.0))
        return std::nullopt;
    const auto score = tempo_score(acf, slower);
    if (!score || !(*score >= 0.1))
        return std::nullopt;
    auto grid2 = fit_beat_grid(f.flux, f.low_flux, fps, start, slower, shape);
    if (!grid2)
        return std::nullopt;
    const double fb = grid2->beat_seconds;
    if (!(std::abs(g / fb - 0.75) < 0.006))
        return std::nullopt;
    if (!(grid2->subdivision == 4 || (!grid2->subdivision && grid2->bar_beats)))
        return std::nullopt;
    const std::span<const float> low = std::span<const float>(f.low_flux).subspan(start);
    const double j = pulse_coherence(low, g * fps);
    const double k = pulse_coherence(low, fb * fps);
    if (!(k >= 0.1 && k >= 1.35 * j + 0.04))
        return std::nullopt;
    TempoEstimate e;
    e.bpm = std::round(60.0 / fb);
    e.confidence = autocorrelation_at(acf.values, fb * fps).value_or(0.0);
    grid2->subdivision = 4;
    grid2->first_beat += f.first_frame_time;
    e.rhythm = std::move(grid2);
    return e;
}

// The autocorrelation tempo moves in steps of 0.25 BPM and reads 123.75 for a track
// at 124; the beat grid fitted around it is finer, so when the grid agrees within
// 1 BPM its tempo is the one rounded.
double whole_tempo(double estimate, const std::optional<records::Rhythm>& grid) {
    if (grid && grid->beat_seconds > 0) {
        const double fitted = 60.0 / grid->beat_seconds;
        if (std::abs(fitted - estimate) <= 1.0)
            return std::round(fitted);
    }
    return std::round(estimate);
}

}  // namespace

double round_loop_tempo(double bpm) {
    const double x = std::round(bpm * 100.0) / 100.0;
    const double whole = std::round(x);
    return std::abs(x - whole) < 0.06 ? whole : x;
}

std::optional<TempoEstimate> tempo_from_loop_length(const features::FeatureSet& f, double duration,
                                                    std::size_t start, ClipShape shape) {
    const double fps = f.frames_per_second;
    // A start beyond either envelope finds nothing rather than reading past it.
    if (start > f.flux.size() || start > f.low_flux.size())
        return std::nullopt;
    const double rest = duration - static_cast<double>(start) / fps;
    if (!(rest >= 1.5) || static_cast<double>(f.flux.size() - start) < 1.5 * fps)
        return std::nullopt;
    const auto acf = onset_autocorrelation(std::span<const float>(f.flux).subspan(start), fps);
    if (!acf)
        return std::nullopt;
    const auto cand = best_autocorrelation_tempo(*acf);
    if (!cand)
        return std::nullopt;
    auto fit = fit_beat_grid_and_meter(f.flux, f.low_flux, fps, start, cand->bpm, shape);
    if (fit && fit->rhythm.subdivision == 3)
        if (auto corrected = three_quarter_correction(f, *acf, fit->rhythm, start, shape))
            return corrected;

    // Whole bars over the rest of the clip.
    std::optional<double> kept;
    double kept_value = 0;
    const auto consider = [&](const BarHypothesis& h) {
        const double m = h.bars * h.beats_per_bar * 60.0 / rest;
        if (!(m >= 60.0 && m <= 200.0))
            return;
        const auto score = tempo_score(*acf, m);
        if (!score)
            return;
        const double value = h.weight * tempo_prior(m) * *score;
        if (!kept || value > kept_value) {
            kept = m;
            kept_value = value;
        }
    };
    for (const BarHypothesis& h : kBarHypotheses)
        consider(h);
    if (three_beat_bars_possible(shape, fit))
        for (const BarHypothesis& h : kThreeBeatHypotheses)
            consider(h);
    std::optional<records::Rhythm> grid;
    if (fit)
        grid = fit->rhythm;
    TempoEstimate e;
    if (kept && kept_value >= 0.3 * cand->score)
        e.bpm = round_loop_tempo(*kept);
    else
        e.bpm = whole_tempo(cand->bpm, grid);
    e.confidence = cand->peak;
    if (grid) {
        grid->first_beat += f.first_frame_time;
        e.rhythm = std::move(grid);
    }
    return e;
}

}  // namespace vesk::detect
