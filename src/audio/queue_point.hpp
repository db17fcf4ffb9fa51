#pragma once
// audio/queue_point.hpp: where a stream's queue stands, and so where a write that
// replaces part of it lands. The one place a device layer reads the frame being heard
// and the first frame it may write again, from what its server last reported.
//
// A server takes frames from the queue ahead of playing them. A frame written again
// before the point it has taken is not heard: at best the server takes it back, at worst
// (a sink that cannot rewind, or a clock that lags what was taken, as a stream's does
// right after it starts) the start of what was written is lost. So a replace starts no
// earlier than what was taken, and a stream that has not reported yet counts as having
// taken everything written: a change made then is heard behind the queue, never cut.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk::audio {

// What a layer knows of its stream, in frames of the stream's own index.
struct QueueTiming {
    std::uint64_t written = 0;  // the write index: where the next frame goes
    // The frame the server has taken up to, now (its report moved on by the time since);
    // none before it has reported.
    std::optional<std::uint64_t> taken;
    // The frame being heard, now, by the server's clock; none when it has no clock yet.
    std::optional<std::uint64_t> clock;
};

struct QueuePoint {
    std::uint64_t heard = 0;  // the frame being heard: never past what was taken
    // The first frame a replace writes: `lead` after what was taken, never past the
    // write index (then nothing queued can be replaced).
    std::uint64_t replace_from = 0;

    // Frames written and not heard.
    std::uint64_t queued(const QueueTiming& t) const { return t.written - heard; }
    // How far after the frame being heard a replace lands.
    std::uint64_t lead() const { return replace_from - heard; }
};

// `lead`: the time the server takes to see a write, in frames.
inline QueuePoint queue_point(const QueueTiming& t, std::uint64_t lead) noexcept {
    const std::uint64_t taken = t.taken ? std::min(*t.taken, t.written) : t.written;
    QueuePoint p;
    p.heard = t.clock ? std::min(*t.clock, taken) : taken;
    p.replace_from = taken + std::min(lead, t.written - taken);
    return p;
}

}  // namespace vesk::audio
