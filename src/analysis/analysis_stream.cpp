/*
 * Folds interleaved float buffers into mono blocks and searches them, block by block, for a tempo,
 * a beat grid and a key until nothing more is wanted. feed_blocks hands each full block to
 * analysis_stream_step, which extracts features and passes them to stream_tempo_step and the key
 * tracker. All state lives in the AnalysisStream: fed_frames counts the input frames taken in,
 * analysed_frames those before the current block. finish_stream has to follow the last buffer so
 * that a partly filled block is used too.
 */
#include "analysis/analysis_stream.hpp"

#include <algorithm>
#include <utility>

#include "detect/beat_grid.hpp"
#include "detect/key_profiles.hpp"
#include "detect/loop_tempo.hpp"
#include "detect/music_start.hpp"

namespace vesk::analysis {
namespace {

// A block reserves this much at first and grows only for long files.
constexpr std::uint64_t kReserveSeconds = 8;

// A rhythm without a subdivision still counts as unsettled, so a full analysis goes on to later
// blocks for it.
bool grid_settled(const std::optional<detect::TempoEstimate>& tempo) {
    return tempo && tempo->rhythm && tempo->rhythm->subdivision;
}

// Moves the first beat from block time to file time; an estimate without a rhythm has no position
// to move.
detect::TempoEstimate shifted(detect::TempoEstimate e, double seconds) {
    if (e.rhythm)
        e.rhythm->first_beat += seconds;
    return e;
}

}  // namespace

AnalysisStream make_analysis_stream(bool need_key, bool full_analysis) {
    AnalysisStream s;
    s.full_analysis = full_analysis;
    s.key_pending = need_key;
    return s;
}

// True until the first block has been analysed, whatever was asked for, since that block supplies
// the features.
bool wants_samples(const AnalysisStream& s) {
    return !s.started || s.tempo_searching || (s.full_analysis && !grid_settled(s.tempo))
           || s.key_pending;
}

void feed_blocks(AnalysisStream& s, std::span<const float> x, std::size_t frames,
                 std::uint32_t channels, std::uint32_t rate,
                 std::optional<std::uint64_t> track_frames) {
    const std::size_t ch = std::max<std::uint32_t>(channels, 1);
    // Keeps the reads below inside x when the caller's frame count is larger than the buffer
    // holds.
    frames = std::min(frames, x.size() / ch);
    const bool halving = rate >= kHalvingRate;
    const std::uint32_t analysis_rate = halving ? rate / 2 : rate;
    const std::uint64_t block_length = std::uint64_t{kBlockSeconds} * analysis_rate;
    const float scale = 1.0f / static_cast<float>(ch);
    std::size_t i = 0;
    while (i < frames) {
        if (!wants_samples(s))
            return;
        // Rate, length and halving are fixed when a block opens, so a buffer with another rate
        // does not change a block already begun.
        if (!s.block) {
            s.block.emplace();
            s.block->reserve(std::min(block_length, kReserveSeconds * analysis_rate));
            s.pending_half.reset();
            s.block_length = block_length;
            s.analysis_rate = analysis_rate;
            s.halving = halving;
        }
        std::vector<float>& block = *s.block;
        if (!s.halving && block.size() < s.block_length) {
            // One mono value per frame, written in place.
            const auto take = static_cast<std::size_t>(
                std::min<std::uint64_t>(frames - i, s.block_length - block.size()));
            const std::size_t at = block.size();
            block.resize(at + take);
            float* out = block.data() + at;
            const float* frame = x.data() + i * ch;
            if (ch == 2) {
                // The same sums, written out so that they are taken in lanes.
                for (std::size_t j = 0; j < take; ++j)
                    out[j] = ((-0.0f + frame[2 * j]) + frame[2 * j + 1]) * scale;
            } else {
                for (std::size_t j = 0; j < take; ++j, frame += ch) {
                    // Starting from -0.0f leaves the sign of a zero sample intact, which 0.0f
                    // would not; the stereo branch starts the same way to give equal results.
                    float mono = -0.0f;
                    for (std::size_t c = 0; c < ch; ++c)
                        mono += frame[c];
                    out[j] = mono * scale;
                }
            }
            s.fed_frames += take;
            i += take;
        }
        while (i < frames && block.size() < s.block_length) {
            const float* frame = x.data() + i * ch;
            float mono = -0.0f;
            for (std::size_t c = 0; c < ch; ++c)
                mono += frame[c];
            mono *= scale;
            if (!s.halving) {
                block.push_back(mono);
            } else if (!s.pending_half) {
                // The first frame of a pair waits in the stream, not in a local, so pairs survive
                // odd buffers: 3 frames give one sample and a waiting half, which the next
                // buffer's first frame completes.
                s.pending_half = mono;
            } else {
                block.push_back((mono + *s.pending_half) * 0.5f);
                s.pending_half.reset();
            }
            // Counts input frames even when halving, so dividing by the input rate, not
            // analysis_rate, gives seconds.
            ++s.fed_frames;
            ++i;
        }
        if (block.size() >= s.block_length) {
            // The total is never below what was already fed, even if the given track length is too
            // short.
            const std::uint64_t total =
                track_frames ? std::max(*track_frames, s.fed_frames) : s.fed_frames;
            analysis_stream_step(s, rate, total);
        }
    }
}

void stream_tempo_step(AnalysisStream& s, const features::FeatureSet& f, std::uint32_t rate,
                       std::uint64_t total) {
    const double r = static_cast<double>(rate);
    const double block_start = static_cast<double>(s.analysed_frames) / r;
    const double remaining =
        static_cast<double>(total > s.analysed_frames ? total - s.analysed_frames : 0) / r;
    // The outer optional tells whether the search has run, the inner one whether it found a start,
    // so a failed search is not repeated.
    std::optional<std::optional<std::size_t>> music_start;  // computed once per block
    const auto start_of = [&]() -> std::optional<std::size_t> {
        if (!music_start)
            music_start = detect::find_music_start(f);
        return *music_start;
    };

    // A file long enough to fill a block is a loop by its length, whatever its name and
    // tags will say; the clip of a later block starts wherever the block was cut.
    if (s.tempo_searching) {
        if (const auto start = start_of()) {
            auto e = detect::tempo_from_loop_length(f, remaining, *start, detect::ClipShape::loop);
            if (!e)
                return;
            s.tempo = shifted(std::move(*e), block_start);
            // An estimate anchored at a found music start ends the search and replaces any earlier
            // fallback.
            s.tempo_searching = false;
        } else {
            auto e = detect::tempo_from_loop_length(f, remaining, 0, detect::ClipShape::loop);
            if (!e)
                return;
            // Without a music start the search stays open; a full analysis keeps the most
            // confident estimate so far.
            if (s.full_analysis && (!s.tempo || e->confidence > s.tempo->confidence))
                s.tempo = shifted(std::move(*e), block_start);
        }
    }

    // A beat grid, or its subdivision, from this block when still missing.
    if (!s.full_analysis || !s.tempo || grid_settled(s.tempo))
        return;
    detect::TempoEstimate& e = *s.tempo;
    // An existing rhythm's own beat length is used, so the subdivision is fitted to the same grid:
    // 0.5 s per beat gives 120.
    const double bpm = e.rhythm ? 60.0 / e.rhythm->beat_seconds : e.bpm;
    auto g = detect::fit_beat_grid(f.flux, f.low_flux, f.frames_per_second, start_of().value_or(0),
                                   bpm, detect::ClipShape::other);
    if (!g)
        return;
    if (!e.rhythm) {
        // The fitted beat is relative to the block's first feature frame: a block starting at 60
        // s, a beat at 0.5 and a first frame at 0.02 give 60.52 s.
        g->first_beat = block_start + g->first_beat + f.first_frame_time;
        e.rhythm = std::move(g);
    } else {
        // Takes over the subdivision alone, leaving beat position and length as they were; if it
        // is still empty, the next block tries again.
        e.rhythm->subdivision = g->subdivision;
    }
}

void analysis_stream_step(AnalysisStream& s, std::uint32_t rate, std::uint64_t total) {
    if (!s.block)
        return;
    // Of a later block only the onset envelopes are used, and its chroma while a key is
    // searched; its vector is dropped.
    features::FeatureParts parts;
    if (s.started) {
        parts.vector = false;
        parts.chroma = s.key_pending;
    }
    std::optional<features::FeatureSet> f =
        s.constant_blocks.extract(*s.block, s.analysis_rate, parts);
    s.block.reset();
    if (!s.started) {
        s.started = true;
        s.tempo_searching = true;
        if (f) {
            stream_tempo_step(s, *f, rate, total);
            if (s.key_pending) {
                // The result is dropped; the call is made for the tracker, whose sum summed_key
                // matches later.
                detect::estimate_key(s.key_tracker, *f, true);
                // A first block that is clearly in one key settles the search; the key
                // then comes from the summed chroma.
                const detect::KeyEstimate e = detect::match_key_profiles(detect::folded_chroma(*f));
                // Written as a negated >= so that a NaN correlation also keeps the search going.
                s.key_pending = e.mode == keys::kNoKey || !(e.correlation >= 0.75f);
            }
        }
        s.first_features = std::move(f);
    } else if (f) {
        stream_tempo_step(s, *f, rate, total);
        if (s.key_pending) {
            // The difference is this block's length in input frames, so a short last block passes
            // false: at 44100 Hz the limit is 529200 frames.
            const bool decide = s.fed_frames - s.analysed_frames >= std::uint64_t{12} * rate;
            s.streaming_key = detect::estimate_key(s.key_tracker, *f, decide);
            s.key_pending = s.streaming_key.mode == keys::kNoKey;
        }
    }
    // Moved last, because the tempo step and the 12 s test above need the old value as the block's
    // start.
    s.analysed_frames = s.fed_frames;
}

// A file that never filled a block gets features and chroma here but no tempo search. If the last
// block was just completed, there is no open block and nothing happens.
void finish_stream(AnalysisStream& s, bool need_key, std::uint32_t rate, std::uint64_t total) {
    if (s.started) {
        analysis_stream_step(s, rate, total);
        return;
    }
    if (!s.block)
        return;
    s.first_features = features::extract_features(*s.block, s.analysis_rate);
    s.block.reset();
    if (need_key && s.first_features)
        detect::estimate_key(s.key_tracker, *s.first_features, false);
}

// Returns a default Key when no profile matches or the correlation is zero, negative or NaN.
keys::Key summed_key(const AnalysisStream& s) {
    const detect::KeyEstimate e = detect::match_key_profiles(s.key_tracker.sum);
    if (e.mode == keys::kNoKey || !(e.correlation > 0))
        return {};
    return keys::Key{e.mode, e.tonic};
}

}  // namespace vesk::analysis
