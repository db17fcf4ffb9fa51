#pragma once

// Tempo from an onset envelope: the autocorrelation of the detrended envelope, a
// prior-weighted score of tempos from 60 to 200 BPM against it, and two helpers the
// music-start search and the three-quarter correction use (onset peaks, pulse
// coherence). Pure functions.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vesk::detect {

struct OnsetAutocorrelation {
    std::vector<double> values;  // index = lag in frames; values[0] is exactly 1
    double frames_per_second = 0;
};

struct TempoCandidate {
    double bpm = 0;
    double score = 0;  // prior-weighted score of the winning tempo
    double peak = 0;   // highest autocorrelation at the beat lag, twice it or half it
};

// Nothing when the envelope is too short for the slowest lag of 200 BPM or has no
// variation left after detrending.
std::optional<OnsetAutocorrelation> onset_autocorrelation(std::span<const float> envelope,
                                                          double fps);

// Linear interpolation between lags; nothing when lag < 1 or lag >= size - 1.
std::optional<double> autocorrelation_at(std::span<const double> values, double lag);

// 1 between 95 and 185 BPM, falling off as a Gaussian in octaves outside.
double tempo_prior(double bpm);

// Score of the beat lag, blended with the lag of two beats when that one exists.
std::optional<double> tempo_score(const OnsetAutocorrelation& acf, double bpm);

// The best prior-weighted tempo of 60, 60.25, ... 200 BPM; nothing when no score is
// positive or the autocorrelation peak stays below 0.15.
std::optional<TempoCandidate> best_autocorrelation_tempo(const OnsetAutocorrelation& acf);

// How well the envelope's onsets line up with a pulse of `beat_frames`, 0..1.
double pulse_coherence(std::span<const float> envelope, double beat_frames);

// Indices of local maxima at or above the threshold (the first frame of a plateau).
std::vector<std::size_t> onset_peaks(std::span<const float> window, float threshold);

}  // namespace vesk::detect
