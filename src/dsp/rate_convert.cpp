#include "dsp/rate_convert.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <soxr.h>

namespace vesk::dsp {
namespace {

// One conversion by the ratio out/in: whole input in chunks of 1024 frames, then empty
// flushes until the converter has produced its delay plus E frames. soxr already drops
// its own filter delay from the output, so D is 0 here and E frames are kept from the
// start.
base::Result<StereoChannels> run_soxr(const StereoChannels& in, double in_rate, double out_rate,
                                      unsigned long quality, const RenderStop* stop) {
    const std::size_t frames = std::min(in.left.size(), in.right.size());
    StereoChannels out;
    const double expected_d = std::round(static_cast<double>(frames) * out_rate / in_rate);
    const std::size_t expected =
        (std::isnan(expected_d) || expected_d < 0) ? 0 : static_cast<std::size_t>(expected_d);
    if (frames == 0 || expected == 0) {
        return out;
    }

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    soxr_t soxr = soxr_create(in_rate, out_rate, 2, &error, &io, &q, nullptr);
    if (error != nullptr) {
        return base::fail(std::string(error));
    }
    struct Close {
        soxr_t s;
        ~Close() { soxr_delete(s); }
    } close{soxr};

    const std::size_t capacity = expected + 4096;
    out.left.resize(capacity);
    out.right.resize(capacity);
    std::size_t produced = 0;
    constexpr std::size_t kChunk = 1024;

    auto pump = [&](const float* l, const float* r, std::size_t n) -> base::Result<std::size_t> {
        const void* ins[2] = {l, r};
        std::size_t consumed_total = 0;
        for (;;) {
            float* outs[2] = {out.left.data() + produced, out.right.data() + produced};
            std::size_t idone = 0, odone = 0;
            const soxr_error_t e = soxr_process(soxr, l ? ins : nullptr, n - consumed_total, &idone,
                                                outs, capacity - produced, &odone);
            if (e != nullptr)
                return base::fail(std::string(e));
            produced += odone;
            consumed_total += idone;
            if (l) {
                ins[0] = l + consumed_total;
                ins[1] = r + consumed_total;
            }
            if (!l || consumed_total >= n || produced >= capacity || (idone == 0 && odone == 0))
                return odone;
        }
    };

    constexpr std::size_t kChunksPerLook = 64;
    for (std::size_t at = 0; at < frames; at += kChunk) {
        if (stop != nullptr && at % (kChunk * kChunksPerLook) == 0 && stop->requested())
            return base::fail(stop->reason());
        const std::size_t n = std::min(kChunk, frames - at);
        VESK_TRY(pump(in.left.data() + at, in.right.data() + at, n));
    }
    // Flush with silence until enough has come out (or the converter has nothing left).
    while (produced < expected && produced < capacity) {
        VESK_TRY_ASSIGN(const std::size_t got, pump(nullptr, nullptr, 0));
        if (got == 0)
            break;
    }
    const std::size_t keep = std::min(produced, expected);
    out.left.resize(keep);
    out.right.resize(keep);
    return out;
}

}  // namespace

base::Result<StereoChannels> convert_rate(const StereoChannels& in, std::uint32_t in_rate,
                                          std::uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0)
        return base::fail("invalid sample rate");
    return run_soxr(in, in_rate, out_rate, SOXR_HQ, nullptr);
}

base::Result<StereoChannels> resample_speed(const StereoChannels& in, double speed,
                                            const RenderStop& stop) {
    if (!(speed > 0) || !std::isfinite(speed))
        return base::fail("invalid resample ratio");
    // Input "rate" speed, output rate 1: E = F / speed frames.
    return run_soxr(in, speed, 1.0, SOXR_VHQ, &stop);
}

}  // namespace vesk::dsp
