#pragma once
// dsp/stretcher.hpp: the one adapter over Rubber Band, for 2 channels of interleaved
// float audio.
//
// Live voices use the real-time mode: the mixer asks it, piece by piece, to turn m input
// frames into b output frames (the time ratio is set to b/m for each piece). `process`,
// `set_transpose` and `set_formants` are real-time safe: buffers are allocated at
// creation for pieces of up to kMaxInputFrames in and kMaxOutputFrames out. Creation,
// `seek` and destruction allocate and belong to the engine thread.
//
// Renders use `stretch_offline`, which processes a whole buffer in one call.
//
// Every rate and transposition a stretcher is given is limited first (clamp_rate,
// clamp_semitones): far outside them the library's buffers grow without bound and its
// work with them.
//
// Rubber Band has no tonality limit; the limit the callers pass is not needed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/render_stop.hpp"

namespace vesk::dsp {

// R2 ("faster") is the engine of live voices: with formant preservation it stays far
// above real time, where R3 ("finer") costs several times more.
enum class StretchEngine { Faster, Finer };

class Stretcher {
  public:
    static constexpr std::size_t kMaxInputFrames = 4096 * 4 + 64;
    // Source frames a caller offers after the input for catching up.
    static constexpr std::size_t kAheadFrames = 1024;
    static constexpr std::size_t kMaxOutputFrames = 4096;
    // Output queue: room for a piece plus the reserve a voice keeps ahead.
    static constexpr std::size_t kQueueFrames = 16384;

    // A real-time stretcher at `sample_rate` with transposition and formant preservation
    // set before its latencies are read.
    static std::unique_ptr<Stretcher> create(std::uint32_t sample_rate, double semitones,
                                             bool formants,
                                             StretchEngine engine = StretchEngine::Faster);
    ~Stretcher();
    Stretcher(const Stretcher&) = delete;
    Stretcher& operator=(const Stretcher&) = delete;

    void set_transpose(double semitones) noexcept;
    // Formant factor 1.0 with pitch compensation on (true) or off (false).
    void set_formants(bool compensate_pitch) noexcept;

    // Input frames to give before real output is wanted, and output frames to discard.
    std::size_t input_latency() const noexcept;
    std::size_t output_latency() const noexcept;

    // Starts afresh: forgets all input and output, sets the time ratio for `rate`
    // (playback speed) and gives the stretcher its start pad of input_latency() frames:
    // silent, or `pad` (that many interleaved frames: the source just before where the
    // sound is to start, so that it starts as it sounds in the middle of a play). The
    // next output_latency() output frames are then the stretcher's delay and are dropped
    // by discard().
    void seek(double rate, std::span<const float> pad = {});

    // Consumes `frames` interleaved input frames (any number; engine thread or real
    // time) and keeps what comes out in the output queue.
    void feed(const float* input, std::size_t frames) noexcept;
    // Drops up to `frames` queued output frames; returns how many were dropped.
    std::size_t discard(std::size_t frames) noexcept;
    // Output frames queued and not yet taken.
    std::size_t buffered() const noexcept;

    // Playback speed of the following pieces (time ratio 1 / rate); set when it changes.
    void set_rate(double rate) noexcept;

    // Consumes `in_frames` interleaved frames and writes exactly `out_frames` interleaved
    // frames to `output` from the queue. When the queue runs short (the stretcher's
    // latency can grow after a start, notably when transposing), it catches up by
    // consuming frames from `ahead` (the source frames that follow the input, up to
    // `ahead_frames`) instead of leaving a gap; only when those run out too is the rest
    // silence. Returns the number of `ahead` frames consumed. At most kMaxOutputFrames
    // out per call.
    std::size_t process(const float* input, std::size_t in_frames, float* output,
                        std::size_t out_frames, const float* ahead = nullptr,
                        std::size_t ahead_frames = 0) noexcept;

    // Output frames that were filled with silence because the stretcher had no output
    // ready (a measure of underruns, for tests and benchmarks).
    std::uint64_t starved_frames() const noexcept { return starved_; }

  private:
    struct Impl;
    explicit Stretcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::uint64_t starved_ = 0;
};

// Output frames a live voice keeps queued ahead, so that the stretcher's uneven output
// (it produces whole hops) never leaves a device block short.
inline constexpr std::size_t kStretchReserveFrames = 2048;

// Primes `stretcher` for a voice starting at the source position `read` begins at: seek
// for `rate`, then feed source frames read in small pieces through
// `read(float* interleaved, std::size_t frames)` until the start delay has been dropped
// and `reserve` output frames wait. The first output frame then belongs to the first
// source frame. Returns the source frames read. Engine thread.
// With `pad`, the stretcher's start pad is those frames (Stretcher::seek).
template <class Read>
std::size_t prime_stretcher(Stretcher& stretcher, double rate, Read&& read,
                            std::size_t reserve = kStretchReserveFrames,
                            std::span<const float> pad = {}) {
    constexpr std::size_t kPiece = 256;
    float piece[2 * kPiece];
    stretcher.seek(rate, pad);
    std::size_t delay = stretcher.output_latency();
    std::size_t consumed = 0;
    // Bounded: a few seconds of input always fill the queue at any rate up to 4.
    for (int i = 0; i < 4096; ++i) {
        if (delay == 0 && stretcher.buffered() >= reserve)
            break;
        read(piece, kPiece);
        stretcher.feed(piece, kPiece);
        consumed += kPiece;
        delay -= stretcher.discard(delay);
    }
    return consumed;
}

// Offline stretch of interleaved stereo: `rate` times faster (duration / rate),
// transposed by `semitones`, formants kept when asked. Returns exactly
// max(1, round(frames / rate)) frames for a non-empty input; a too-short input is padded
// with silence and retried, so it cannot fail. When `stop` asks, the pass ends between
// two blocks and what it returns is to be dropped.
std::vector<float> stretch_offline(const std::vector<float>& interleaved, std::uint32_t sample_rate,
                                   double rate, double semitones, bool formants,
                                   StretchEngine engine = StretchEngine::Finer,
                                   const RenderStop& stop = RenderStop());

}  // namespace vesk::dsp
