/*
 * Converts the sample rate of a stereo stream that arrives in parts, using soxr. Input gathers in
 * pending buffers and goes to soxr in fixed pieces, so where the caller splits it does not change
 * the calls soxr sees. After the pushes, one finish sends the remainder, drains soxr's delayed
 * frames and cuts the total to the expected length. Each call clears `out` first, so the caller
 * must take its frames before the next.
 */
#include "dsp/stream_rate_convert.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <soxr.h>

namespace vesk::dsp {

struct StreamRateConverter::Impl {
    soxr_t soxr = nullptr;
    double ratio = 1.0;            // out / in
    std::vector<float> pending_l;  // input not yet in a whole piece
    std::vector<float> pending_r;
    std::uint64_t input = 0;     // input frames taken
    std::uint64_t produced = 0;  // output frames given
    ~Impl() {
        if (soxr)
            soxr_delete(soxr);
    }

    // One piece, as convert_rate pumps it; appends to `out`.
    base::Result<void> pump(const float* l, const float* r, std::size_t n, std::size_t room,
                            StereoChannels& out, std::size_t* last = nullptr) {
        // soxr may take only part of the piece, so the loop offers the rest again from `consumed`.
        std::size_t consumed = 0;
        for (;;) {
            const std::size_t at = out.left.size();
            out.left.resize(at + room);
            out.right.resize(at + room);
            const void* ins[2] = {l ? l + consumed : nullptr, r ? r + consumed : nullptr};
            float* outs[2] = {out.left.data() + at, out.right.data() + at};
            std::size_t idone = 0, odone = 0;
            const soxr_error_t e =
                soxr_process(soxr, l ? ins : nullptr, n - consumed, &idone, outs, room, &odone);
            // Drops the unused room before the error check, so `out` never keeps unwritten frames.
            out.left.resize(at + odone);
            out.right.resize(at + odone);
            if (e != nullptr)
                return base::fail(std::string(e));
            produced += odone;
            consumed += idone;
            if (last)
                *last = odone;
            // A null input tells soxr that the input has ended; that drain makes one call per
            // pump, and finish repeats it. The last test prevents an endless loop when nothing
            // moves.
            if (!l || consumed >= n || (idone == 0 && odone == 0))
                return {};
        }
    }
};

StreamRateConverter::StreamRateConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because deleting an Impl needs its complete type.
StreamRateConverter::StreamRateConverter(StreamRateConverter&&) noexcept = default;
StreamRateConverter& StreamRateConverter::operator=(StreamRateConverter&&) noexcept = default;
StreamRateConverter::~StreamRateConverter() = default;

base::Result<StreamRateConverter> StreamRateConverter::create(std::uint32_t in_rate,
                                                              std::uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0)
        return base::fail("invalid sample rate");
    auto impl = std::make_unique<Impl>();
    soxr_error_t error = nullptr;
    // Split format: one pointer per channel, matching the separate left and right buffers.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    impl->soxr = soxr_create(in_rate, out_rate, 2, &error, &io, &q, nullptr);
    if (error != nullptr)
        return base::fail(std::string(error));
    impl->ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
    return StreamRateConverter(std::move(impl));
}

namespace {
constexpr std::size_t kPiece = 1024;
}  // namespace

base::Result<void> StreamRateConverter::push(const float* left, const float* right, std::size_t n,
                                             StereoChannels& out) {
    Impl& m = *impl_;
    out.left.clear();
    out.right.clear();
    m.pending_l.insert(m.pending_l.end(), left, left + n);
    m.pending_r.insert(m.pending_r.end(), right, right + n);
    m.input += n;
    // Room for everything one piece can give, so no call is cut short by it.
    const auto room = static_cast<std::size_t>(std::ceil(kPiece * m.ratio)) + 16384;
    std::size_t at = 0;
    // With 1500 frames pending, one piece goes out and 476 wait for the next push.
    for (; at + kPiece <= m.pending_l.size(); at += kPiece)
        VESK_TRY(m.pump(m.pending_l.data() + at, m.pending_r.data() + at, kPiece, room, out));
    m.pending_l.erase(m.pending_l.begin(), m.pending_l.begin() + static_cast<std::ptrdiff_t>(at));
    m.pending_r.erase(m.pending_r.begin(), m.pending_r.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
}

base::Result<void> StreamRateConverter::finish(StereoChannels& out) {
    Impl& m = *impl_;
    out.left.clear();
    out.right.clear();
    // Taken from the whole input rather than summed per push, so rounding errors do not build up.
    const double expected_d = std::round(static_cast<double>(m.input) * m.ratio);
    const auto expected =
        (std::isnan(expected_d) || expected_d < 0) ? 0 : static_cast<std::uint64_t>(expected_d);
    // The slack lets the drain overshoot; the cut below removes the excess.
    const std::uint64_t capacity = expected + 4096;
    if (!m.pending_l.empty()) {
        const auto room =
            static_cast<std::size_t>(std::ceil(static_cast<double>(m.pending_l.size()) * m.ratio))
            + 16384;
        VESK_TRY(m.pump(m.pending_l.data(), m.pending_r.data(), m.pending_l.size(), room, out));
    }
    while (m.produced < expected && m.produced < capacity) {
        std::size_t got = 0;
        VESK_TRY(m.pump(nullptr, nullptr, 0, capacity - m.produced, out, &got));
        // soxr has nothing left, so the output may end short of the expected count.
        if (got == 0)
            break;
    }
    // Never past E frames in all.
    const std::uint64_t over = m.produced > expected ? m.produced - expected : 0;
    // Only this call's frames can still be cut, and the min keeps the unsigned subtraction from
    // wrapping.
    const std::size_t keep = out.left.size() - std::min<std::uint64_t>(over, out.left.size());
    out.left.resize(keep);
    out.right.resize(keep);
    return {};
}

}  // namespace vesk::dsp
