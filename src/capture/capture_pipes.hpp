#pragma once

// What the capture side (a device callback, or the per-application capture thread)
// and the take controller share: a full-buffer channel and a free-buffer channel, each
// bounded to 64, 64 recycled buffers of 32,768 samples, a dropped-buffer counter, and
// StreamEnd, through which a source reports that it ended by itself. The capture side
// never waits: it drops a buffer rather than block.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.hpp"

namespace vesk::capture {

// Whole frames of interleaved 32-bit float samples.
using SampleBuffer = std::vector<float>;

inline constexpr std::size_t kPipeBuffers = 64;
inline constexpr std::size_t kPipeBufferSamples = 32768;

struct StreamEnd {
    std::mutex mu;
    std::optional<std::string> reason;  // "disconnected" or "stopped"
    std::atomic<bool> ended{false};
};

// Stores the reason, then raises the flag (the controller reads the flag first). A
// later call keeps the first reason.
void set_stream_end(StreamEnd& end, std::string reason);

// The capture side's ends.
struct CaptureSide {
    base::Sender<SampleBuffer> full;
    base::Receiver<SampleBuffer> free;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;
    std::shared_ptr<StreamEnd> end;

    // A free buffer, emptied, or none (one dropped buffer counted).
    std::optional<SampleBuffer> take_free();
    // Hands a filled buffer to the controller; a refused one is released and counted.
    void send_full(SampleBuffer buffer);
    // take_free, copy `samples`, send_full.
    void deliver(std::span<const float> samples);
};

struct CapturePipes {
    CaptureSide capture;
    base::Receiver<SampleBuffer> full_rx;
    base::Sender<SampleBuffer> free_tx;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;
    std::shared_ptr<StreamEnd> end;
};

// The channels with the free one filled with 64 empty buffers.
CapturePipes make_capture_pipes();

}  // namespace vesk::capture
