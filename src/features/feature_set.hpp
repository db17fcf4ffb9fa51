#pragma once

// The features of one stretch of mono audio: the 61-value vector that similarity,
// the scale filter and the pitch profile read (stored with records' feature blob),
// the onset envelopes for tempo and beat grid, fine chroma and pitch for the key.
//
// Vector slots: 0..12 MFCC 1..13 means, 13..25 their standard deviations, 26 mean
// log10 centroid, 27 mean log10 roll-off, 28 mean flatness dB, 29 mean log10 spread,
// 30..41 chroma12, 42 log2 f0 (NaN without pitch), 43 pitch confidence, 44 tonalness,
// 45..58 envelope and onset rate (NaN for a silent envelope), 59 geometric-mean
// centroid in Hz, 60 loudest frame level in dB.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "features/chroma_tuning.hpp"
#include "records/feature_blob.hpp"

namespace vesk::features {

struct FeatureSet {
    std::array<float, records::kFeatureCount> vector{};
    std::vector<float> flux;      // per frame: mean positive dB rise over the 40 mel bands
    std::vector<float> low_flux;  // the same over the two lowest bands
    double first_frame_time = 0;  // centre of frame 0, seconds
    Chroma12 chroma12{};
    FineChroma fine_chroma{};
    FineChroma fine_chroma_damped{};
    std::optional<float> f0_hz;
    float pitch_confidence = 0;
    float frames_per_second = 0;
    float tonalness = 0;
    bool starts_with_sound = false;
};

// What a caller needs of an extraction. The onset envelopes (flux, low_flux,
// frames_per_second, first_frame_time, starts_with_sound) always come. Without
// `vector` the vector, chroma12, tonalness and pitch are left as they start; without
// `chroma` also the fine chroma. Whatever is computed is the same as in a full
// extraction, and the result is absent in the same cases.
struct FeatureParts {
    bool vector = true;  // implies chroma
    bool chroma = true;
};

// Nothing for empty input, a rate below 4000 Hz, digital silence (loudest frame
// below -100 dB), no active frame or a failed transform. Pure; runs on any thread,
// using that thread's FFT plans.
std::optional<FeatureSet> extract_features(std::span<const float> samples,
                                           std::uint32_t sample_rate, FeatureParts parts = {});

}  // namespace vesk::features
