#pragma once

// render/waveform_buckets.hpp: the zoomable waveform of one decoded file: the loudest
// sample of each column of a time region, per channel, one byte each against the
// whole file's peak.

#include <cstdint>
#include <vector>

#include "analysis/decode_for_waveform.hpp"

namespace vesk::render {

// The largest buckets count; 0 asks for one bucket.
inline constexpr std::uint64_t kMaxWaveformBuckets = 8192;

// One byte list per channel, each of `buckets` bytes (1..8192): bucket k covers its
// share of the frames from `start` to `end` seconds (a region before its start, or
// of no length, covers the one frame at the start), at least one frame, cut at the
// end of the audio. A byte is the largest absolute sample of the bucket (NaN passed
// over) scaled so that the peak reads 255, rounded halves away from zero; all 0 for
// silence and past the end of the audio.
std::vector<std::vector<std::uint8_t>> waveform_buckets(const analysis::WaveformAudio& audio,
                                                        double start, double end,
                                                        std::uint64_t buckets);

}  // namespace vesk::render
