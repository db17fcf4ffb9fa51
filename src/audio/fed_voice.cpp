#include "audio/fed_voice.hpp"

#include <algorithm>
#include <limits>

namespace vesk::audio {
namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Part i of the voice's chain, the older ones first and the newest last.
std::size_t parts(const FedVoice& f) noexcept {
    return f.olders + 1;
}
StretchFeed& part_feed(const FedVoice& f, std::size_t i) noexcept {
    return i < f.olders ? *f.older[i].feed : *f.feed;
}
std::uint64_t part_from(const FedVoice& f, std::size_t i) noexcept {
    return i < f.olders ? f.older[i].from : f.from;
}

// The part frame j is read from: the newest whose splice is not after it. A frame before
// every splice (none is kept that far back) has none.
std::size_t part_at(const FedVoice& f, std::uint64_t j) noexcept {
    for (std::size_t i = parts(f); i-- > 0;)
        if (j >= part_from(f, i))
            return i;
    return parts(f);
}

// Frame j of part i, silence where it has none.
void part_frame(const FedVoice& f, std::size_t i, std::uint64_t j, float* out) noexcept {
    if (i < parts(f)) {
        const StretchFeed& feed = part_feed(f, i);
        if (j >= feed.origin() && j < feed.ready()) {
            feed.read_frame(j, out);
            return;
        }
    }
    out[0] = out[1] = 0.0f;
}

}  // namespace

std::uint64_t fed_frames_ready(const FedVoice& f) noexcept {
    // Each part is read up to the next one's splice and over its cross-fade: a part still
    // needed that has not rendered so far bounds what can be read.
    std::uint64_t ready = kNoEnd;
    for (std::size_t i = 0; i < parts(f); ++i) {
        const StretchFeed& feed = part_feed(f, i);
        const bool newest = i + 1 == parts(f);
        const std::uint64_t end = newest ? kNoEnd : part_from(f, i + 1) + kFeedSpliceFrames;
        if (end <= f.at || (!newest && feed.finished()))
            continue;
        if (feed.ready() < end)
            ready = std::min(ready, feed.ready());
    }
    return ready > f.at ? ready - f.at : 0;
}

void read_fed(FedVoice& f, float* out, std::size_t n) noexcept {
    std::size_t i = parts(f);
    std::size_t before = parts(f);  // the part read just before i's splice
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t j = f.at + k;
        if (i == parts(f) || (i + 1 < parts(f) && j >= part_from(f, i + 1))) {
            i = part_at(f, j);
            const std::uint64_t from = i < parts(f) ? part_from(f, i) : 0;
            before = from > 0 ? part_at(f, from - 1) : parts(f);
        }
        float* x = out + 2 * k;
        part_frame(f, i, j, x);
        // Over the first frames of a splice, from the part heard before it into this one.
        const std::uint64_t from = i < parts(f) ? part_from(f, i) : 0;
        if (before < parts(f) && j - from < kFeedSpliceFrames) {
            float old[2];
            part_frame(f, before, j, old);
            const float t =
                static_cast<float>(j - from + 1) / static_cast<float>(kFeedSpliceFrames + 1);
            x[0] = old[0] * (1 - t) + x[0] * t;
            x[1] = old[1] * (1 - t) + x[1] * t;
        }
    }
    f.at += n;
    f.peak = std::max(f.peak, f.at);
    for (std::size_t p = 0; p < parts(f); ++p)
        if (f.at >= part_from(f, p))
            part_feed(f, p).note_read(f.at);
}

double fed_position(const FedVoice& f, std::uint64_t k) noexcept {
    std::size_t i = part_at(f, k);
    if (i == parts(f))
        i = 0;
    return part_feed(f, i).position_at(k);
}

double fed_rate(const FedVoice& f, std::uint64_t k) noexcept {
    std::size_t i = part_at(f, k);
    if (i == parts(f))
        i = 0;
    return part_feed(f, i).settings().rate;
}

void step_fed_back(FedVoice& f, std::uint64_t frames) noexcept {
    f.at = frames < f.at ? f.at - frames : 0;
    // A splice not heard yet moves to where the sound is now replaced, never before its
    // feed's first frame.
    if (f.from > f.at)
        f.from = std::max(f.at, f.feed->origin());
    for (std::size_t i = 0; i < f.olders; ++i)
        if (f.older[i].from > f.at)
            f.older[i].from = std::max(f.at, f.older[i].feed->origin());
}

bool fed_finished(const FedVoice& f) noexcept {
    return f.feed->finished();
}

namespace {

// How many of the oldest parts the mixer can no longer step back to: each is read only
// before the next part's splice and cross-fade, which lie behind the ring's reach.
std::size_t parts_let_go(const FedVoice& f) noexcept {
    const std::uint64_t behind = f.feed->kept_behind();
    const std::uint64_t floor = f.peak > behind ? f.peak - behind : 0;
    std::size_t n = 0;
    while (n < f.olders && part_from(f, n + 1) + kFeedSpliceFrames <= floor)
        ++n;
    return n;
}

}  // namespace

bool can_splice(const FedVoice& f) noexcept {
    return f.olders < kOlderFeeds || parts_let_go(f) > 0;
}

std::vector<std::shared_ptr<StretchFeed>> splice_into(FedVoice& f,
                                                      std::shared_ptr<StretchFeed> next) {
    std::vector<std::shared_ptr<StretchFeed>> gone;
    const std::size_t drop = parts_let_go(f);
    for (std::size_t i = 0; i < drop; ++i)
        gone.push_back(std::move(f.older[i].feed));
    std::move(f.older.begin() + static_cast<std::ptrdiff_t>(drop),
              f.older.begin() + static_cast<std::ptrdiff_t>(f.olders), f.older.begin());
    f.olders -= drop;
    if (f.olders == kOlderFeeds) {
        // Not reached through can_splice: the oldest goes.
        gone.push_back(std::move(f.older[0].feed));
        std::move(f.older.begin() + 1, f.older.end(), f.older.begin());
        --f.olders;
    }
    // The splice stands where the mixer reads next, or at the newer feed's first frame if
    // that is later; the feed before renders up to it and over the cross-fade.
    const std::uint64_t at = std::max(f.at, next->origin());
    f.feed->supersede(at + kFeedSpliceFrames);
    f.older[f.olders++] = FedPart{std::move(f.feed), f.from};
    f.feed = std::move(next);
    f.from = at;
    return gone;
}

}  // namespace vesk::audio
