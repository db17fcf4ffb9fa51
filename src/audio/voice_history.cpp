/*
 * Keeps a voice's movement as a ring of runs and answers how far it moved since a given mixer
 * frame. note_block turns two positions into a distance and hands it to note_run, which extends
 * the newest run or adds one. rendered_since and forget_since walk back from the newest run, using
 * tail_of for the part past the start; only forget_since changes the ring. Both stop at the first
 * run that ends by the start, so runs must be noted in rising order of end.
 */
#include "audio/voice_history.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::audio {
namespace {

VoiceRun& at(VoiceHistory& h, std::size_t i) noexcept {
    return h.runs[(h.first + i) % kVoiceHistoryRuns];
}

const VoiceRun& at(const VoiceHistory& h, std::size_t i) noexcept {
    return h.runs[(h.first + i) % kVoiceHistoryRuns];
}

// The part of run `r` from mixer frame `start` on.
RenderedSince tail_of(const VoiceRun& r, std::uint64_t start) noexcept {
    if (r.end <= start || r.frames == 0)
        return {};
    const std::uint64_t k = std::min<std::uint64_t>(r.end - start, r.frames);
    if (k == r.frames)
        return {k, r.span, r.looped};
    // The span is shared out evenly: 400 frames spanning 600, ending at 1000, give 100 frames and
    // a span of 150 from 900 on.
    return {k, r.span * static_cast<double>(k) / static_cast<double>(r.frames), r.looped};
}

}  // namespace

void note_run(VoiceHistory& h, std::uint64_t end, std::uint64_t frames, double span, double rate,
              bool looped) noexcept {
    if (frames == 0)
        return;
    if (h.count > 0) {
        VoiceRun& last = at(h, h.count - 1);
        // Contiguous, at the same rate: one run, so that a steady voice keeps one.
        if (last.end + frames == end && std::abs(last.rate - rate) <= 1e-12
            && last.looped == looped) {
            last.end = end;
            last.frames += frames;
            last.span += span;
            return;
        }
    }
    if (h.count == kVoiceHistoryRuns) {
        // The oldest slot is given up, and the write below lands in it.
        h.first = (h.first + 1) % kVoiceHistoryRuns;
        --h.count;
        h.dropped = true;
    }
    at(h, h.count) = VoiceRun{end, frames, span, rate, looped};
    ++h.count;
}

void note_block(VoiceHistory& h, std::uint64_t end, std::uint64_t frames, double from, double to,
                double rate, double loop) noexcept {
    double moved = to - from;
    if (loop > 0) {
        // The position wraps at the loop's end, maybe more than once a block: the whole
        // turns are those that bring the move nearest the rate's.
        moved = std::fmod(moved, loop);
        // fmod keeps the sign of the move, so a wrap comes out negative: 90 to 10 in a loop of 100
        // gives -80, then 20.
        if (moved < 0)
            moved += loop;
        // At rate 1 over 220 frames, that 20 leaves 200 to explain, so two turns are added and the
        // move is 220.
        const double turns = std::round((rate * static_cast<double>(frames) - moved) / loop);
        if (turns > 0)
            moved += turns * loop;
    }
    note_run(h, end, frames, std::max(moved, 0.0), rate, loop > 0);
}

RenderedSince rendered_since(const VoiceHistory& h, std::uint64_t start) noexcept {
    RenderedSince total;
    for (std::size_t i = h.count; i-- > 0;) {
        const VoiceRun& r = at(h, i);
        if (r.end <= start)
            break;
        const RenderedSince part = tail_of(r, start);
        total.frames += part.frames;
        total.span += part.span;
        total.looped = total.looped || part.looped;
    }
    return total;
}

RenderedSince forget_since(VoiceHistory& h, std::uint64_t start) noexcept {
    RenderedSince total;
    while (h.count > 0) {
        VoiceRun& r = at(h, h.count - 1);
        if (r.end <= start)
            break;
        const RenderedSince part = tail_of(r, start);
        total.frames += part.frames;
        total.span += part.span;
        total.looped = total.looped || part.looped;
        if (part.frames == r.frames) {
            --h.count;
            continue;
        }
        // The run keeps its part before the start and now ends there, so a next block at the same
        // rate and looping joins it.
        r.frames -= part.frames;
        r.span -= part.span;
        r.end = start;
        break;
    }
    return total;
}

}  // namespace vesk::audio
