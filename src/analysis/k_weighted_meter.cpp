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
    // Blocks closed before the change are finished with the frames they were closed on.
    flush_pending();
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
    running_ = {};
    whole_ring_ = ring_frames_ == 4 * frames_100ms_;
    round_ = 0;
    ring_.assign((whole_ring_ ? 2 : 1) * ring_frames_ * channels_, 0.0);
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
// running them in one loop only lets their operations overlap. With `Sum`, each
// channel's running sum of squares of the filtered values also moves along, in frame
// order: the sum the block would otherwise add up afterwards, in the filter's shadow.
template <std::size_t Ch, bool Sum>
void k_filter(const float* x, std::size_t frames, double* out, const std::array<double, 5>& b,
              const std::array<double, 5>& a, FilterState& state,
              std::array<double, kKWeightedMaxChannels>& running) {
    FilterState v = state;
    std::array<double, kKWeightedMaxChannels> sums = running;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < Ch; ++c) {
            std::array<double, 5>& s = v[c];
            s[0] = static_cast<double>(x[i * Ch + c]) - a[1] * s[1] - a[2] * s[2] - a[3] * s[3]
                   - a[4] * s[4];
            const double y = b[0] * s[0] + b[1] * s[1] + b[2] * s[2] + b[3] * s[3] + b[4] * s[4];
            out[i * Ch + c] = y;
            if constexpr (Sum)
                sums[c] += y * y;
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
    running = sums;
}

template <bool Sum>
void k_filter_any(std::uint32_t channels, const float* x, std::size_t frames, double* out,
                  const std::array<double, 5>& b, const std::array<double, 5>& a,
                  FilterState& state, std::array<double, kKWeightedMaxChannels>& running) {
    switch (channels) {
        case 1:
            k_filter<1, Sum>(x, frames, out, b, a, state, running);
            break;
        case 2:
            k_filter<2, Sum>(x, frames, out, b, a, state, running);
            break;
        default:
            k_filter<3, Sum>(x, frames, out, b, a, state, running);
            break;
    }
}

// The rest of the sums of the blocks closed at marks 1..N of a round: block j (from 0)
// goes on over the last round's 100 ms steps j + 1 .. 3, in order. Step s is walked
// once for every block that needs it, so the sums of different blocks overlap.
template <std::size_t Ch, std::size_t N>
void finish_sums(const double* last_round, std::size_t step_frames,
                 std::array<std::array<double, kKWeightedMaxChannels>, 3>& sums) {
    std::array<std::array<double, Ch>, N> r{};
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t c = 0; c < Ch; ++c)
            r[j][c] = sums[j][c];
    for (std::size_t step = 1; step < 4; ++step) {
        const double* p = last_round + step * step_frames * Ch;
        for (std::size_t i = 0; i < step_frames; ++i) {
            for (std::size_t c = 0; c < Ch; ++c) {
                const double square = p[i * Ch + c] * p[i * Ch + c];
                for (std::size_t j = 0; j < N; ++j)
                    if (j < step)
                        r[j][c] += square;
            }
        }
    }
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t c = 0; c < Ch; ++c)
            sums[j][c] = r[j][c];
}

template <std::size_t Ch>
void finish_sums_of(std::size_t count, const double* last_round, std::size_t step_frames,
                    std::array<std::array<double, kKWeightedMaxChannels>, 3>& sums) {
    switch (count) {
        case 1:
            finish_sums<Ch, 1>(last_round, step_frames, sums);
            break;
        case 2:
            finish_sums<Ch, 2>(last_round, step_frames, sums);
            break;
        case 3:
            finish_sums<Ch, 3>(last_round, step_frames, sums);
            break;
        default:
            break;
    }
}

}  // namespace

void KWeightedMeter::filter(const float* x, std::size_t frames) {
    const std::array<double, 5> b = b_;
    const std::array<double, 5> a = a_;
    if (!whole_ring_) {
        k_filter_any<false>(channels_, x, frames, ring_at(0, index_), b, a, v_, running_);
        return;
    }
    // The running sums restart from the mark of each 100 ms step as it begins.
    std::size_t at = index_;
    while (frames > 0) {
        const std::size_t step = at / frames_100ms_;
        const std::size_t offset = at % frames_100ms_;
        if (offset == 0)
            for (std::size_t c = 0; c < channels_; ++c)
                running_[c] = marks_[step][c];
        const std::size_t take = std::min(frames, frames_100ms_ - offset);
        k_filter_any<true>(channels_, x, take, ring_at(round_, at), b, a, v_, running_);
        x += take * channels_;
        frames -= take;
        at += take;
        if (at % frames_100ms_ == 0)
            for (std::size_t c = 0; c < channels_; ++c)
                marks_[at / frames_100ms_][c] = running_[c];
    }
}

void KWeightedMeter::pending_energies(std::vector<double>& out) const {
    if (pending_count_ == 0)
        return;
    std::array<std::array<double, kKWeightedMaxChannels>, 3> sums = pending_;
    const double* last_round = ring_.data() + (1 - round_) * ring_frames_ * channels_;
    switch (channels_) {
        case 1:
            finish_sums_of<1>(pending_count_, last_round, frames_100ms_, sums);
            break;
        case 2:
            finish_sums_of<2>(pending_count_, last_round, frames_100ms_, sums);
            break;
        default:
            finish_sums_of<3>(pending_count_, last_round, frames_100ms_, sums);
            break;
    }
    for (std::size_t j = 0; j < pending_count_; ++j) {
        double energy = 0.0;
        for (std::size_t c = 0; c < channels_; ++c)
            energy += sums[j][c];
        energy /= static_cast<double>(4 * frames_100ms_);
        if (energy >= absolute_gate_)
            out.push_back(energy);
    }
}

void KWeightedMeter::flush_pending() {
    pending_energies(blocks_);
    pending_count_ = 0;
}

void KWeightedMeter::close_block() {
    const std::size_t ch = channels_;
    const std::size_t block = 4 * frames_100ms_;
    std::array<double, kKWeightedMaxChannels> sums{};
    if (whole_ring_) {
        // Every block sums the whole ring from its start, in the library's order: this
        // round's frames up to the mark just reached (the running sum at that mark),
        // then the last round's frames after it. The first round has no last round.
        const std::size_t mark = index_ / frames_100ms_;
        if (!fresh_ring_ && mark < 4) {
            pending_[pending_count_++] = marks_[mark];
            return;
        }
        fresh_ring_ = false;
        flush_pending();
        sums = marks_[4];
    } else {
        // The block's frames in the library's order: a block that wraps around the
        // ring sums the ring's start first, then its end.
        const auto add_range = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                for (std::size_t c = 0; c < ch; ++c)
                    sums[c] += ring_[i * ch + c] * ring_[i * ch + c];
        };
        if (index_ < block) {
            add_range(0, index_);
            add_range(ring_frames_ - (block - index_), ring_frames_);
        } else {
            add_range(index_ - block, index_);
        }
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
            if (index_ == ring_frames_) {
                index_ = 0;
                if (whole_ring_)
                    round_ = 1 - round_;
            }
        } else {
            filter(x, frames);
            index_ += frames;
            needed_ -= frames;
            frames = 0;
        }
    }
}

double KWeightedMeter::integrated() const {
    std::vector<double> blocks = blocks_;
    pending_energies(blocks);
    double relative = 0.0;
    for (const double z : blocks)
        relative += z;
    if (blocks.empty())
        return -HUGE_VAL;
    relative /= static_cast<double>(blocks.size());
    relative *= std::pow(10.0, -10.0 / 10.0);
    double gated = 0.0;
    std::size_t above = 0;
    for (const double z : blocks) {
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
