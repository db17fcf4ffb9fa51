#pragma once

// Integrated loudness of up to three channels (left, right, centre: all weighted 1)
// computed exactly as the EBU R128 meter library does it, to the last bit: the same
// K-weighting filter in 64-bit, 400 ms blocks every 100 ms summed in the same order,
// the same absolute and relative gates. It differs only in speed: the filter state
// stays in registers and the channels of a frame are filtered and summed side by
// side, where the library works through one channel after another.

#include <array>
#include <cstdint>
#include <vector>

namespace vesk::analysis {

inline constexpr std::uint32_t kKWeightedMaxChannels = 3;
inline constexpr std::uint32_t kKWeightedMinRate = 1000;

class KWeightedMeter {
  public:
    // channels 1..kKWeightedMaxChannels, rate at least kKWeightedMinRate.
    KWeightedMeter(std::uint32_t channels, std::uint32_t rate);

    // Interleaved frames in the current format.
    void add(const float* interleaved, std::size_t frames);

    // A new format: the filter and the block being filled start afresh, the measured
    // blocks are kept.
    void change_format(std::uint32_t channels, std::uint32_t rate);

    // Integrated loudness in LUFS; minus infinity when no block passes the gates.
    double integrated() const;

    std::uint32_t channels() const { return channels_; }
    std::uint32_t rate() const { return rate_; }

  private:
    void filter(const float* x, std::size_t frames);
    void close_block();
    // Appends the energies of the blocks that still wait for their sums over the last
    // round's audio (see pending_) to `out`, in order, those above the absolute gate.
    void pending_energies(std::vector<double>& out) const;
    void flush_pending();
    double* ring_at(std::size_t round, std::size_t frame) {
        return ring_.data() + (round * ring_frames_ + frame) * channels_;
    }

    std::uint32_t channels_ = 0;
    std::uint32_t rate_ = 0;
    std::size_t frames_100ms_ = 0;
    std::size_t ring_frames_ = 0;
    std::size_t needed_ = 0;  // frames until the next block closes
    std::size_t index_ = 0;   // next frame of the ring
    std::array<double, 5> b_{};
    std::array<double, 5> a_{};
    std::array<std::array<double, 5>, kKWeightedMaxChannels> v_{};  // filter state
    // K-weighted frames, interleaved. When the ring is exactly one block (four 100 ms
    // steps) it is kept twice: the round being filled and the round before it, so that
    // the sums of a round's blocks can be finished together at its end.
    std::vector<double> ring_;
    bool whole_ring_ = false;  // ring_frames_ is one block
    std::size_t round_ = 0;    // which copy is being filled (0 without whole_ring_)
    // Per channel, the running sum of squares over the ring up to each 100 ms mark.
    std::array<std::array<double, kKWeightedMaxChannels>, 5> marks_{};
    std::array<double, kKWeightedMaxChannels> running_{};  // the sum at the filter's frame
    // Blocks of this round (whole ring only) closed at 100 ms marks 1..3: their sums up
    // to the mark; the rest of each sum runs over the last round's frames after it.
    std::array<std::array<double, kKWeightedMaxChannels>, 3> pending_{};
    std::size_t pending_count_ = 0;
    bool fresh_ring_ = true;      // no block summed since the ring was cleared
    std::vector<double> blocks_;  // energies of the blocks above the absolute gate
    double absolute_gate_ = 0;
};

}  // namespace vesk::analysis
