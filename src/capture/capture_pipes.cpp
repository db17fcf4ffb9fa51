/*
 * Buffers go round in a loop: the capture side takes an empty one from `free`, fills it and sends
 * it on `full`, and the holder of `full_rx` and `free_tx` has to send it back for reuse. Running
 * out of free buffers and having a full one refused both add to the same `dropped` counter.
 */
#include "capture/capture_pipes.hpp"

namespace vesk::capture {

void set_stream_end(StreamEnd& end, std::string reason) {
    {
        std::lock_guard lock(end.mu);
        if (!end.reason)
            end.reason = std::move(reason);
    }
    // Raised after the reason is stored, with release order, so a thread that loads true with
    // acquire order finds the reason in place.
    end.ended.store(true, std::memory_order_release);
}

std::optional<SampleBuffer> CaptureSide::take_free() {
    auto buffer = free.try_recv();
    if (!buffer) {
        dropped->fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    // clear() keeps the capacity, so refilling needs no allocation while the samples fit in it.
    buffer->clear();
    return std::move(*buffer);
}

void CaptureSide::send_full(SampleBuffer buffer) {
    if (!full.try_send(std::move(buffer)))
        dropped->fetch_add(1, std::memory_order_relaxed);
}

void CaptureSide::deliver(std::span<const float> samples) {
    auto buffer = take_free();
    if (!buffer)
        return;
    buffer->insert(buffer->end(), samples.begin(), samples.end());
    send_full(std::move(*buffer));
}

CapturePipes make_capture_pipes() {
    auto [full_tx, full_rx] = base::make_channel<SampleBuffer>(kPipeBuffers);
    auto [free_tx, free_rx] = base::make_channel<SampleBuffer>(kPipeBuffers);
    for (std::size_t i = 0; i < kPipeBuffers; ++i) {
        SampleBuffer buffer;
        buffer.reserve(kPipeBufferSamples);
        (void)free_tx.try_send(std::move(buffer));
    }
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto end = std::make_shared<StreamEnd>();
    CapturePipes pipes;
    // `dropped` and `end` are copied here and moved only below; moving them here would leave the
    // controller's pointers null.
    pipes.capture = CaptureSide{std::move(full_tx), std::move(free_rx), dropped, end};
    pipes.full_rx = std::move(full_rx);
    pipes.free_tx = std::move(free_tx);
    pipes.dropped = std::move(dropped);
    pipes.end = std::move(end);
    return pipes;
}

}  // namespace vesk::capture
