#pragma once

// Integrated EBU R128 loudness of a whole file, fed buffer by buffer. The meter is made
// for the first buffer's channel count and rate; a later buffer in another format
// re-configures it (the measured blocks are kept). Any failure leaves the file without
// loudness; so does a switch from up to three channels to more, or to a rate under
// 1 kHz (the meter for up to three channels cannot hand its blocks to the library's).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vesk::analysis {

inline constexpr double kLoudnessFloor = -70.0;

class LoudnessMeter {
  public:
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Interleaved 32-bit float frames at the source rate, all channels.
    void add(std::span<const float> interleaved, std::size_t frames, std::uint32_t channels,
             std::uint32_t rate);

    // Integrated loudness in LUFS when it could be measured, is finite and lies above
    // the -70 LUFS floor.
    std::optional<double> integrated() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
    bool failed_ = false;
};

}  // namespace vesk::analysis
