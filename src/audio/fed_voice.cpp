#include "audio/fed_voice.hpp"

#include <algorithm>

namespace vesk::audio {
namespace {

// Frame j of the older feed, silence where it has none.
void older_frame(const FedVoice& f, std::uint64_t j, float* out) noexcept {
    if (f.older && j >= f.older->origin() && j < f.older->ready()) {
        f.older->read_frame(j, out);
        return;
    }
    out[0] = out[1] = 0.0f;
}

}  // namespace

std::uint64_t fed_frames_ready(const FedVoice& f) noexcept {
    const std::uint64_t ready = f.feed->ready();
    std::uint64_t n = ready > f.at ? ready - f.at : 0;
    if (f.older && !f.older->finished()) {
        // Up to the splice and over its cross-fade the older feed is read too: while it
        // has not rendered that far, only what it has.
        const std::uint64_t splice =
            (f.splice_at != kNoSplice ? f.splice_at : std::max(f.at, f.feed->origin()))
            + kFeedSpliceFrames;
        const std::uint64_t older = f.older->ready();
        if (f.at < splice && older < splice)
            n = std::min<std::uint64_t>(n, older > f.at ? older - f.at : 0);
    }
    return n;
}

void read_fed(FedVoice& f, float* out, std::size_t n) noexcept {
    const std::uint64_t origin = f.feed->origin();
    if (f.older && f.splice_at == kNoSplice)
        f.splice_at = std::max(f.at, origin);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t j = f.at + i;
        float* x = out + 2 * i;
        if (j < origin || (f.older && j < f.splice_at)) {
            older_frame(f, j, x);
            continue;
        }
        f.feed->read_frame(j, x);
        if (f.older && j - f.splice_at < kFeedSpliceFrames) {
            float old[2];
            older_frame(f, j, old);
            const float t =
                static_cast<float>(j - f.splice_at + 1) / static_cast<float>(kFeedSpliceFrames + 1);
            x[0] = old[0] * (1 - t) + x[0] * t;
            x[1] = old[1] * (1 - t) + x[1] * t;
        }
    }
    f.at += n;
    f.feed->note_read(f.at);
}

double fed_position(const FedVoice& f, std::uint64_t k) noexcept {
    if (k < f.feed->origin() && f.older)
        return f.older->position_at(k);
    return f.feed->position_at(k);
}

double fed_rate(const FedVoice& f, std::uint64_t k) noexcept {
    const bool before = k < f.feed->origin() || (f.splice_at != kNoSplice && k < f.splice_at);
    return (before && f.older ? *f.older : *f.feed).settings().rate;
}

void step_fed_back(FedVoice& f, std::uint64_t frames) noexcept {
    f.at = frames < f.at ? f.at - frames : 0;
    // The splice was not heard yet: it moves to where the sound is now replaced.
    if (f.older && f.splice_at != kNoSplice && f.at < f.splice_at)
        f.splice_at = std::max(f.at, f.feed->origin());
}

bool fed_finished(const FedVoice& f) noexcept {
    return f.feed->finished();
}

std::shared_ptr<StretchFeed> splice_into(FedVoice& f, std::shared_ptr<StretchFeed> next) noexcept {
    std::shared_ptr<StretchFeed> gone = std::move(f.older);
    // The older feed is read up to the splice and over its cross-fade, which stands at the
    // newer one's first frame or where the mixer reads (or steps back to) if later.
    f.feed->supersede(std::max(f.at, next->origin()) + kFeedSpliceFrames);
    f.older = std::move(f.feed);
    f.feed = std::move(next);
    f.splice_at = kNoSplice;
    return gone;
}

}  // namespace vesk::audio
