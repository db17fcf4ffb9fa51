/*
 * Runs Rubber Band over interleaved stereo in two ways: a live stretcher fed piece by piece, and a
 * one-shot offline pass over a whole buffer. Live input is split into left and right blocks and
 * processed, and the output that is ready moves into a ring queue, from which process and discard
 * take frames at its head. A live start begins with seek, which empties the queue and feeds the
 * start pad; the delay is then discarded before output is used. The offline path studies all the
 * input before processing any of it, then cuts or fills the result to an exact length.
 */
#include "dsp/stretcher.hpp"

#include <algorithm>
#include <cmath>

#include <rubberband/RubberBandStretcher.h>

#include "dsp/pitch_bounds.hpp"

namespace vesk::dsp {
namespace {

using RB = RubberBand::RubberBandStretcher;

RB::Options engine_option(StretchEngine engine) {
    return engine == StretchEngine::Finer ? RB::OptionEngineFiner : RB::OptionEngineFaster;
}

// Equal-tempered ratio of the limited transposition: 12 semitones give 2.0, -12 give 0.5 and 0
// gives 1.0.
double pitch_scale(double semitones) {
    return std::pow(2.0, clamp_semitones(semitones) / 12.0);
}

// A rate that is not a positive number plays at 1.
double bounded_rate(double rate) {
    // NaN fails the first comparison and infinity the second, so clamp_rate sees only finite
    // positive numbers and the result can be divided by.
    return rate > 0 && std::isfinite(rate) ? clamp_rate(rate) : 1.0;
}

// Rubber Band prints warnings to standard error from inside process(); nothing on the
// real-time path may write anything, so every stretcher gets a logger that drops them.
struct SilentLogger final : RB::Logger {
    void log(const char*) override {}
    void log(const char*, double) override {}
    void log(const char*, double, double) override {}
};

std::shared_ptr<RB::Logger> silent_logger() {
    // Never destroyed: a stretcher freed on a thread that outlives the program's statics
    // (the engine's, at exit) still holds a live count on it.
    static const auto* const logger =
        new std::shared_ptr<RB::Logger>(std::make_shared<SilentLogger>());
    return *logger;
}

}  // namespace

struct Stretcher::Impl {
    // All buffers get their full size here, so feed and collect never resize them on the real-time
    // path. The queue holds two floats per frame.
    Impl(std::uint32_t rate, RB::Options options)
        : rb(rate, 2, silent_logger(), options),
          in_l(kMaxInputFrames),
          in_r(kMaxInputFrames),
          tmp_l(kQueueFrames),
          tmp_r(kQueueFrames),
          queue(2 * kQueueFrames) {}
    RB rb;
    std::vector<float> in_l, in_r, tmp_l, tmp_r;
    std::vector<float> queue;  // interleaved ring of kQueueFrames frames
    std::size_t head = 0;      // next frame to take
    std::size_t count = 0;     // frames queued
    // The ratio last given to rb, which set_rate compares against. A real ratio is above 0, so
    // seek stores 0 to mark it as unset.
    double time_ratio = 1.0;

    // Moves whatever the stretcher has ready into the queue, as far as it has room.
    void collect() noexcept {
        // Loops because one retrieve may not empty the stretcher. Output that finds no room stays
        // inside rb until a later collect.
        for (;;) {
            const int available = rb.available();
            const std::size_t room = kQueueFrames - count;
            if (available <= 0 || room == 0)
                return;
            // Never more than kQueueFrames, which is the size of tmp_l and tmp_r.
            const std::size_t n = std::min(static_cast<std::size_t>(available), room);
            float* outs[2] = {tmp_l.data(), tmp_r.data()};
            const std::size_t got = rb.retrieve(outs, n);
            for (std::size_t i = 0; i < got; ++i) {
                // The write position wraps round the ring: with head 16000 and 500 frames queued,
                // the first new frame goes to 16500 % 16384 = 116.
                const std::size_t at = (head + count + i) % kQueueFrames;
                queue[2 * at] = tmp_l[i];
                queue[2 * at + 1] = tmp_r[i];
            }
            count += got;
            // Without this, a stretcher that reports output but hands over none would keep the
            // loop spinning.
            if (got == 0)
                return;
        }
    }

    void feed(const float* input, std::size_t frames, bool silent) noexcept {
        for (std::size_t at = 0; at < frames;) {
            // Longer input is cut into blocks, since in_l and in_r hold kMaxInputFrames and rb was
            // told to expect no more than that at once.
            const std::size_t n = std::min(kMaxInputFrames, frames - at);
            for (std::size_t i = 0; i < n; ++i) {
                // With silent set, input is not read, so seek may pass null.
                in_l[i] = silent ? 0.0f : input[2 * (at + i)];
                in_r[i] = silent ? 0.0f : input[2 * (at + i) + 1];
            }
            const float* ins[2] = {in_l.data(), in_r.data()};
            // The final flag stays false: a live stream has no last block, and seek resets rb
            // instead.
            rb.process(ins, n, false);
            collect();
            at += n;
        }
    }
};

Stretcher::Stretcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr needs in order to delete it.
Stretcher::~Stretcher() = default;

std::unique_ptr<Stretcher> Stretcher::create(std::uint32_t sample_rate, double semitones,
                                             bool formants, StretchEngine engine) {
    // With threading off, all of the library's work is done on the thread that calls it.
    RB::Options options = RB::OptionProcessRealTime | RB::OptionThreadingNever
                          | engine_option(engine)
                          | (formants ? RB::OptionFormantPreserved : RB::OptionFormantShifted);
    auto impl = std::make_unique<Impl>(sample_rate == 0 ? 48000 : sample_rate, options);
    impl->rb.setMaxProcessSize(kMaxInputFrames);
    impl->rb.setPitchScale(pitch_scale(semitones));
    return std::unique_ptr<Stretcher>(new Stretcher(std::move(impl)));
}

void Stretcher::set_transpose(double semitones) noexcept {
    impl_->rb.setPitchScale(pitch_scale(semitones));
}

void Stretcher::set_formants(bool compensate_pitch) noexcept {
    impl_->rb.setFormantScale(1.0);
    impl_->rb.setFormantOption(compensate_pitch ? RB::OptionFormantPreserved
                                                : RB::OptionFormantShifted);
}

std::size_t Stretcher::input_latency() const noexcept {
    return impl_->rb.getPreferredStartPad();
}

std::size_t Stretcher::output_latency() const noexcept {
    return impl_->rb.getStartDelay();
}

void Stretcher::set_rate(double rate) noexcept {
    const double ratio = 1.0 / bounded_rate(rate);
    // Tiny differences are ignored, so calling this for every piece at a steady rate does not
    // reach the library.
    if (std::abs(ratio - impl_->time_ratio) > 1e-12) {
        impl_->time_ratio = ratio;
        impl_->rb.setTimeRatio(ratio);
    }
}

void Stretcher::seek(double rate, std::span<const float> pad) {
    impl_->rb.reset();
    impl_->head = 0;
    impl_->count = 0;
    impl_->time_ratio = 0.0;  // force the ratio to be set again after the reset
    set_rate(rate);
    // Asked for only after the reset and the new ratio, as the pad can depend on the stretcher's
    // current settings.
    const std::size_t need = impl_->rb.getPreferredStartPad();
    // Silence makes up for a short pad, and only the end of a long one is used, so the frames
    // nearest the start come last. With need 1000, a pad of 600 frames follows 400 silent ones; a
    // pad of 1500 is read from frame 500.
    const std::size_t given = std::min(need, pad.size() / 2);
    impl_->feed(nullptr, need - given, true);
    impl_->feed(pad.data() + pad.size() - 2 * given, given, false);
}

void Stretcher::feed(const float* input, std::size_t frames) noexcept {
    impl_->feed(input, frames, false);
}

std::size_t Stretcher::discard(std::size_t frames) noexcept {
    Impl& d = *impl_;
    // May be fewer than asked; prime_stretcher subtracts the returned count from its delay and
    // tries again after more input.
    const std::size_t n = std::min(frames, d.count);
    d.head = (d.head + n) % kQueueFrames;
    d.count -= n;
    return n;
}

std::size_t Stretcher::buffered() const noexcept {
    return impl_->count;
}

std::size_t Stretcher::process(const float* input, std::size_t in_frames, float* output,
                               std::size_t out_frames, const float* ahead,
                               std::size_t ahead_frames) noexcept {
    Impl& d = *impl_;
    out_frames = std::min(out_frames, kMaxOutputFrames);
    // Even with no input, output left in rb by a full queue may fit now.
    if (in_frames > 0)
        d.feed(input, in_frames, false);
    else
        d.collect();
    constexpr std::size_t kCatchUpPiece = 128;
    std::size_t used = 0;
    // Small pieces keep the catch-up from using more source than it needs: it stops as soon as the
    // queue can fill the request. The caller must move its source position on by the returned
    // count, or those frames would be heard twice.
    while (d.count < out_frames && used < ahead_frames) {
        const std::size_t n = std::min(kCatchUpPiece, ahead_frames - used);
        d.feed(ahead + 2 * used, n, false);
        used += n;
    }
    const std::size_t got = std::min(out_frames, d.count);
    for (std::size_t i = 0; i < got; ++i) {
        const std::size_t at = (d.head + i) % kQueueFrames;
        output[2 * i] = d.queue[2 * at];
        output[2 * i + 1] = d.queue[2 * at + 1];
    }
    d.head = (d.head + got) % kQueueFrames;
    d.count -= got;
    // If 512 frames are wanted and 500 are queued, the last 12 become silence and starved_ grows
    // by 12.
    std::fill(output + 2 * got, output + 2 * out_frames, 0.0f);
    starved_ += out_frames - got;
    return used;
}

namespace {

// One whole-buffer offline pass: study, then process, collecting all output.
std::vector<float> offline_pass(const std::vector<float>& interleaved, std::size_t frames,
                                std::uint32_t rate, double time_ratio, double semitones,
                                bool formants, StretchEngine engine, const RenderStop& stop) {
    RB::Options options = RB::OptionProcessOffline | RB::OptionThreadingNever
                          | engine_option(engine)
                          | (formants ? RB::OptionFormantPreserved : RB::OptionFormantShifted);
    // Ratio and pitch go in at construction because offline mode needs them fixed before study
    // begins.
    RB rb(rate == 0 ? 48000 : rate, 2, silent_logger(), options, time_ratio,
          pitch_scale(semitones));
    rb.setExpectedInputDuration(frames);
    // Small enough that a block takes a fraction of a second even four octaves up, where
    // the stretcher works hardest: the stop is looked at between blocks.
    constexpr std::size_t kChunk = 4096;
    std::vector<float> l(kChunk), r(kChunk);
    // The last block must carry the final flag: 10000 frames go in as 4096, 4096 and 1808, and
    // only the third reaches the end.
    auto study = [&] {
        for (std::size_t at = 0; at < frames && !stop.requested();) {
            const std::size_t n = std::min(kChunk, frames - at);
            for (std::size_t i = 0; i < n; ++i) {
                l[i] = interleaved[2 * (at + i)];
                r[i] = interleaved[2 * (at + i) + 1];
            }
            const float* ins[2] = {l.data(), r.data()};
            rb.study(ins, n, at + n >= frames);
            at += n;
        }
    };
    std::vector<float> out;
    // The expected length plus some slack, to avoid regrowth; push_back still copes if more comes
    // out.
    out.reserve(2 * (static_cast<std::size_t>(static_cast<double>(frames) * time_ratio) + 4096));
    std::vector<float> ol(kChunk), orr(kChunk);
    auto drain = [&] {
        for (;;) {
            const int a = rb.available();
            if (a <= 0)
                return;
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(a), kChunk);
            float* outs[2] = {ol.data(), orr.data()};
            const std::size_t got = rb.retrieve(outs, n);
            for (std::size_t i = 0; i < got; ++i) {
                out.push_back(ol[i]);
                out.push_back(orr[i]);
            }
            if (got == 0)
                return;
        }
    };
    study();
    for (std::size_t at = 0; at < frames;) {
        // A stopped pass returns what it has so far, which stretch_offline still brings to the
        // full length.
        if (stop.requested())
            return out;
        const std::size_t n = std::min(kChunk, frames - at);
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = interleaved[2 * (at + i)];
            r[i] = interleaved[2 * (at + i) + 1];
        }
        const float* ins[2] = {l.data(), r.data()};
        rb.process(ins, n, at + n >= frames);
        at += n;
        drain();
    }
    // Takes whatever is left once the final block has been processed.
    drain();
    return out;
}

}  // namespace

std::vector<float> stretch_offline(const std::vector<float>& interleaved, std::uint32_t sample_rate,
                                   double rate, double semitones, bool formants,
                                   StretchEngine engine, const RenderStop& stop) {
    const std::size_t frames = interleaved.size() / 2;
    if (frames == 0)
        return {};
    rate = bounded_rate(rate);
    const double v_d = std::round(static_cast<double>(frames) / rate);
    // 300 frames at rate 1.5 give 200. One frame at rate 4 rounds to 0 and is raised to 1.
    const std::size_t v = std::max<std::size_t>(1, static_cast<std::size_t>(v_d));
    // Offline Rubber Band handles its own latency; very short inputs are padded with
    // silence so the stretcher has enough to work on, and the result is cut to v frames.
    constexpr std::size_t kMinFrames = 4096;
    std::vector<float> out;
    if (frames >= kMinFrames) {
        // The ratio comes from the rounded length v rather than from 1 / rate, so that the
        // stretcher aims at the length returned.
        out = offline_pass(interleaved, frames, sample_rate,
                           static_cast<double>(v) / static_cast<double>(frames), semitones,
                           formants, engine, stop);
    } else {
        // Scaling by rate makes the output long enough as well as the input: 300 frames at rate
        // 1.5 are padded to 6144, which come out as about 4096.
        const std::size_t m = std::max(
            frames, static_cast<std::size_t>(std::ceil(static_cast<double>(kMinFrames) * rate)));
        std::vector<float> padded(interleaved);
        padded.resize(2 * m, 0.0f);
        const double o = std::max(1.0, std::round(static_cast<double>(m) / rate));
        out = offline_pass(padded, m, sample_rate, o / static_cast<double>(m), semitones, formants,
                           engine, stop);
    }
    // Cuts off the stretched padding and any surplus, or fills with zeros if the pass came out
    // short or was stopped.
    out.resize(2 * v, 0.0f);
    return out;
}

}  // namespace vesk::dsp
