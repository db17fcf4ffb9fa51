#pragma once

// The streaming part of one file's analysis: decoded frames are mixed to mono (pairs
// averaged for rates of 88 kHz and more) into 45-second blocks; each full block is
// analysed for features, tempo, beat grid and key, and feeding stops for good once
// all three are settled.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detect/key_tracker.hpp"
#include "detect/tempo_estimate.hpp"
#include "features/constant_block.hpp"
#include "features/feature_set.hpp"
#include "keys/key.hpp"

namespace vesk::analysis {

inline constexpr std::uint32_t kBlockSeconds = 45;
inline constexpr std::uint32_t kHalvingRate = 88000;

struct AnalysisStream {
    std::optional<std::vector<float>> block;  // the mono block being filled
    std::optional<float> pending_half;        // first value of a pair (halving only)
    std::uint64_t block_length = 0;           // frames per block at the analysis rate
    std::uint32_t analysis_rate = 0;
    bool halving = false;
    std::optional<features::FeatureSet> first_features;
    std::optional<detect::TempoEstimate> tempo;  // first beat in seconds from file start
    std::uint64_t analysed_frames = 0;  // source frames fed up to the current block's start
    std::uint64_t fed_frames = 0;       // source frames fed into blocks so far
    detect::KeyTracker key_tracker;
    keys::Key streaming_key;
    bool started = false;          // a full block has been analysed
    bool tempo_searching = false;  // until an estimate comes with a music start
    bool full_analysis = false;
    bool key_pending = false;
    // The features of the last block of one constant value, for the next such block.
    features::ConstantBlockFeatures constant_blocks;
};

AnalysisStream make_analysis_stream(bool need_key, bool full_analysis);

// False once tempo, beat grid and key need no more audio; it never turns true again.
bool wants_samples(const AnalysisStream& stream);

// Feeds the first `frames` interleaved frames of a decoded buffer, analysing every
// block that fills. `track_frames` is the track's declared length, if any.
void feed_blocks(AnalysisStream& stream, std::span<const float> interleaved, std::size_t frames,
                 std::uint32_t channels, std::uint32_t rate,
                 std::optional<std::uint64_t> track_frames);

// Analyses the waiting block, if any. `rate` is the current source rate and `total`
// the expected frame count of the whole file.
void analysis_stream_step(AnalysisStream& stream, std::uint32_t rate, std::uint64_t total);

// The tempo and beat-grid part of a block's analysis.
void stream_tempo_step(AnalysisStream& stream, const features::FeatureSet& features,
                       std::uint32_t rate, std::uint64_t total);

// After the last buffer: the partial last block, or the whole file when no block ever
// filled (added to the key sum when `need_key`).
void finish_stream(AnalysisStream& stream, bool need_key, std::uint32_t rate, std::uint64_t total);

// The best match of the tracker's summed chroma when its correlation is above 0.
keys::Key summed_key(const AnalysisStream& stream);

}  // namespace vesk::analysis
