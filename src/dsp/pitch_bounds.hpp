#pragma once
// dsp/pitch_bounds.hpp: the one range of speed and transposition that playback, renders,
// variations and exports apply. The page's tempo sync stays within a quarter to four
// times the speed and its pitch controls within 30 semitones; a caller asking for more
// gets the nearest value inside, as the page's own controls do, so that no request can
// make the stretcher or the resampler work without end or allocate without bound.

namespace vesk::dsp {

inline constexpr double kMinRate = 0.25;
inline constexpr double kMaxRate = 4.0;
// Four octaves either way.
inline constexpr double kMaxSemitones = 48.0;

// The rate limited to 0.25..4.0 (not a number stays so: callers play such a rate at 1).
double clamp_rate(double rate) noexcept;

// The transposition limited to -48..48 semitones; not a finite number gives 0.
double clamp_semitones(double semitones) noexcept;

}  // namespace vesk::dsp
