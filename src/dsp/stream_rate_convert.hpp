#pragma once
// dsp/stream_rate_convert.hpp: the device-rate conversion of convert_rate, fed a piece at
// a time. It makes the calls convert_rate makes for the same input (1024-frame pieces
// from frame 0, then the same flush), so its frames are identical to convert_rate's.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "dsp/interleave.hpp"

namespace vesk::dsp {

class StreamRateConverter {
  public:
    static base::Result<StreamRateConverter> create(std::uint32_t in_rate, std::uint32_t out_rate);
    StreamRateConverter(StreamRateConverter&&) noexcept;
    StreamRateConverter& operator=(StreamRateConverter&&) noexcept;
    ~StreamRateConverter();

    // Takes n more input frames; the converted frames ready so far replace `out`'s.
    base::Result<void> push(const float* left, const float* right, std::size_t n,
                            StereoChannels& out);
    // After the last input: the remaining frames, up to round(F x out / in) in all for F
    // input frames, replace `out`'s.
    base::Result<void> finish(StereoChannels& out);

    struct Impl;

  private:
    explicit StreamRateConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::dsp
