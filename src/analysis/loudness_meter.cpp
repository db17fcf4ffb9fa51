/*
 * Feeds audio buffers to one of two meters and reads a single gated loudness back. The first
 * buffer that holds frames picks the meter: KWeightedMeter where it covers the format, otherwise
 * an ebur128_state. That choice lasts as long as the object, so a later change of format either
 * re-configures the chosen meter or fails. A failure sets failed_, which is not cleared again:
 * from then on add() ignores its input and integrated() returns nothing.
 */
#include "analysis/loudness_meter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <ebur128.h>

#include "analysis/k_weighted_meter.hpp"

namespace vesk::analysis {

namespace {

bool k_weighted_covers(std::uint32_t channels, std::uint32_t rate) {
    return channels <= kKWeightedMaxChannels && rate >= kKWeightedMinRate;
}

}  // namespace

// Files of up to three channels are measured by our own copy of the library's meter
// (same bits, a fraction of the time); others by the library.
struct LoudnessMeter::State {
    std::optional<KWeightedMeter> own;
    ebur128_state* meter = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    ~State() {
        if (meter)
            ebur128_destroy(&meter);
    }
};

// Defined here because unique_ptr can delete a State only where that type is complete.
LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(std::span<const float> x, std::size_t frames, std::uint32_t channels,
                        std::uint32_t rate) {
    if (failed_ || frames == 0 || channels == 0)
        return;
    // The span bounds the count: 10 samples of stereo hold 5 frames, so a request for 8 is cut to
    // 5.
    frames = std::min(frames, x.size() / channels);
    if (!state_) {
        state_ = std::make_unique<State>();
        if (k_weighted_covers(channels, rate)) {
            state_->own.emplace(channels, rate);
        } else {
            state_->meter = ebur128_init(channels, rate, EBUR128_MODE_I);
            if (!state_->meter) {
                failed_ = true;
                return;
            }
        }
        state_->channels = channels;
        state_->rate = rate;
    } else if (channels != state_->channels || rate != state_->rate) {
        if (state_->own) {
            // Its measured blocks cannot move into the library's meter.
            if (!k_weighted_covers(channels, rate)) {
                failed_ = true;
                return;
            }
            state_->own->change_format(channels, rate);
        } else {
            // A file that began in the library's meter stays there, even when it drops to three
            // channels or fewer.
            const int rc = ebur128_change_parameters(state_->meter, channels, rate);
            if (rc != EBUR128_SUCCESS && rc != EBUR128_ERROR_NO_CHANGE) {
                failed_ = true;
                return;
            }
        }
        state_->channels = channels;
        state_->rate = rate;
    }
    if (state_->own) {
        state_->own->add(x.data(), frames);
        return;
    }
    if (ebur128_add_frames_float(state_->meter, x.data(), frames) != EBUR128_SUCCESS)
        failed_ = true;
}

std::optional<double> LoudnessMeter::integrated() const {
    if (failed_ || !state_)
        return std::nullopt;
    double lufs = 0;
    if (state_->own)
        lufs = state_->own->integrated();
    else if (!state_->meter || ebur128_loudness_global(state_->meter, &lufs) != EBUR128_SUCCESS)
        return std::nullopt;
    // Without a block past the gates the value is minus infinity. The comparison is strict, so
    // exactly -70 also gives nothing.
    if (!std::isfinite(lufs) || !(lufs > kLoudnessFloor))
        return std::nullopt;
    return lufs;
}

}  // namespace vesk::analysis
