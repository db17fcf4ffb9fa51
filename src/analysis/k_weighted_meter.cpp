#include "analysis/k_weighted_meter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace vesk::analysis {
namespace {

double flushed(double v) {
    return std::fabs(v) < DBL_MIN ? 0.0 : v;
}

}  // namespace

KWeightedMeter::KWeightedMeter(std::uint32_t channels, std::uint32_t rate) {
    change_format(channels, rate);
}

void KWeightedMeter::change_format(std::uint32_t channels, std::uint32_t rate) {
    channels_ = std::clamp<std::uint32_t>(channels, 1, kKWeightedMaxChannels);
    rate_ = std::max<std::uint32_t>(rate, 1);
    frames_100ms_ = (std::size_t{rate_} + 5) / 10;
    ring_frames_ = std::size_t{rate_} * 400 / 1000;
    if (ring_frames_ % frames_100ms_ != 0)
        ring_frames_ = ring_frames_ + frames_100ms_ - ring_frames_ % frames_100ms_;
    // Only rates below 100 Hz would make the ring shorter than a block.
    ring_frames_ = std::max(ring_frames_, 4 * frames_100ms_);
    needed_ = 4 * frames_100ms_;
    index_ = 0;
    fresh_ring_ = true;
    marks_ = {};
    ring_.assign(ring_frames_ * channels_, 0.0);
    v_ = {};

    // High shelf and high pass of the K-weighting at this rate, then their product as
    // one fourth-order filter; the operations are the library's, in its order.
    const double r = static_cast<double>(rate_);
    double f0 = 1681.974450955533;
    const double gain = 3.999843853973347;
    double q = 0.7071752369554196;
    double k = std::tan(std::numbers::pi * f0 / r);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double pb[3] = {0.0, 0.0, 0.0};
    double pa[3] = {1.0, 0.0, 0.0};
    const double rb[3] = {1.0, -2.0, 1.0};
    double ra[3] = {1.0, 0.0, 0.0};
    const double a0 = 1.0 + k / q + k * k;
    pb[0] = (vh + vb * k / q + k * k) / a0;
    pb[1] = 2.0 * (k * k - vh) / a0;
    pb[2] = (vh - vb * k / q + k * k) / a0;
    pa[1] = 2.0 * (k * k - 1.0) / a0;
    pa[2] = (1.0 - k / q + k * k) / a0;
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(std::numbers::pi * f0 / r);
    ra[1] = 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k);
    ra[2] = (1.0 - k / q + k * k) / (1.0 + k / q + k * k);
    b_[0] = pb[0] * rb[0];
    b_[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b_[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b_[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b_[4] = pb[2] * rb[2];
    a_[0] = pa[0] * ra[0];
    a_[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a_[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a_[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a_[4] = pa[2] * ra[2];
    absolute_gate_ = std::pow(10.0, (-70.0 + 0.691) / 10.0);
}

namespace {

using FilterState = std::array<std::array<double, 5>, kKWeightedMaxChannels>;

// Each channel's arithmetic is the library's; the channels are independent, so
// running them in one loop only lets their operations overlap.
template <std::size_t Ch>
void k_filter(const float* x, std::size_t frames, double* out, const std::array<double, 5>& b,
              const std::array<double, 5>& a, FilterState& state) {
    FilterState v = state;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < Ch; ++c) {
            std::array<double, 5>& s = v[c];
            s[0] = static_cast<double>(x[i * Ch + c]) - a[1] * s[1] - a[2] * s[2] - a[3] * s[3]
                   - a[4] * s[4];
            out[i * Ch + c] = b[0] * s[0] + b[1] * s[1] + b[2] * s[2] + b[3] * s[3] + b[4] * s[4];
            s[4] = s[3];
            s[3] = s[2];
            s[2] = s[1];
            s[1] = s[0];
        }
    }
    for (std::size_t c = 0; c < Ch; ++c)
        for (std::size_t j = 1; j < 5; ++j)
            v[c][j] = flushed(v[c][j]);
    state = v;
}

}  // namespace

void KWeightedMeter::filter(const float* x, std::size_t frames) {
    double* out = ring_.data() + index_ * channels_;
    const std::array<double, 5> b = b_;
    const std::array<double, 5> a = a_;
    switch (channels_) {
        case 1:
            k_filter<1>(x, frames, out, b, a, v_);
            break;
        case 2:
            k_filter<2>(x, frames, out, b, a, v_);
            break;
        default:
            k_filter<3>(x, frames, out, b, a, v_);
            break;
    }
}

void KWeightedMeter::close_block() {
    const std::size_t ch = channels_;
    const std::size_t block = 4 * frames_100ms_;
    // The block's frames in the library's order: a block that wraps around the ring
    // sums the ring's start first, then its end.
    std::array<double, kKWeightedMaxChannels> sums{};
    const auto add_range = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            for (std::size_t c = 0; c < ch; ++c)
                sums[c] += ring_[i * ch + c] * ring_[i * ch + c];
    };
    if (ring_frames_ == block) {
        // Then every block sums the whole ring from its start, and only the 100 ms
        // just filtered changed: the running sums at the 100 ms marks before it are
        // those of the previous block.
        const std::size_t changed = fresh_ring_ ? 0 : index_ / frames_100ms_ - 1;
        fresh_ring_ = false;
        for (std::size_t seg = changed; seg < 4; ++seg) {
            for (std::size_t c = 0; c < ch; ++c)
                sums[c] = marks_[seg][c];
            add_range(seg * frames_100ms_, (seg + 1) * frames_100ms_);
            marks_[seg + 1] = sums;
        }
    } else if (index_ < block) {
        add_range(0, index_);
        add_range(ring_frames_ - (block - index_), ring_frames_);
    } else {
        add_range(index_ - block, index_);
    }
    double energy = 0.0;
    for (std::size_t c = 0; c < ch; ++c)
        energy += sums[c];
    energy /= static_cast<double>(block);
    if (energy >= absolute_gate_)
        blocks_.push_back(energy);
}

void KWeightedMeter::add(const float* x, std::size_t frames) {
    while (frames > 0) {
        if (frames >= needed_) {
            filter(x, needed_);
            x += needed_ * channels_;
            frames -= needed_;
            index_ += needed_;
            close_block();
            needed_ = frames_100ms_;
            if (index_ == ring_frames_)
                index_ = 0;
        } else {
            filter(x, frames);
            index_ += frames;
            needed_ -= frames;
            frames = 0;
        }
    }
}

double KWeightedMeter::integrated() const {
    double relative = 0.0;
    for (const double z : blocks_)
        relative += z;
    if (blocks_.empty())
        return -HUGE_VAL;
    relative /= static_cast<double>(blocks_.size());
    relative *= std::pow(10.0, -10.0 / 10.0);
    double gated = 0.0;
    std::size_t above = 0;
    for (const double z : blocks_) {
        if (z >= relative) {
            ++above;
            gated += z;
        }
    }
    if (above == 0)
        return -HUGE_VAL;
    gated /= static_cast<double>(above);
    return 10.0 * (std::log(gated) / std::log(10.0)) - 0.691;
}

}  // namespace vesk::analysis
