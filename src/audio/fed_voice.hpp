#pragma once
// audio/fed_voice.hpp: the mixer's side of a time-stretched voice: its frames read from
// the feed rendered ahead for it (stretch_feed.hpp), the splice from an older feed into
// a newer one after a change, and where in the source each frame stands.
//
// A change makes a new feed from a frame a little after the one being heard, at the
// source position the older feed has there (restretch.hpp). Up to the splice the voice
// reads the older feed, then cross-fades into the newer one over kFeedSpliceFrames. The
// splice stands at the new feed's first frame, or where the mixer reads (or steps back
// to) if that is later: so it is heard with no jump and no click, and reading the same
// frames again gives the same sound. Real-time safe but for splice_into's caller freeing
// what it returns.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "audio/stretch_feed.hpp"

namespace vesk::audio {

inline constexpr std::size_t kFeedSpliceFrames = 256;
inline constexpr std::uint64_t kNoSplice = std::numeric_limits<std::uint64_t>::max();

struct FedVoice {
    std::shared_ptr<StretchFeed> feed;
    std::shared_ptr<StretchFeed> older;  // the feed spliced over from, until the next change
    std::uint64_t at = 0;                // the voice's next frame
    std::uint64_t splice_at = kNoSplice;
};

inline bool is_fed(const FedVoice& f) noexcept {
    return f.feed != nullptr;
}

// Frames that can be read from the next one on (frames before the feed's first that the
// older feed lacks read as silence).
std::uint64_t fed_frames_ready(const FedVoice& f) noexcept;

// Reads the next `n` (at most fed_frames_ready) frames into out[0, 2n) and moves on.
void read_fed(FedVoice& f, float* out, std::size_t n) noexcept;

// The source position (frames of the region, unwrapped) frame k stands for.
double fed_position(const FedVoice& f, std::uint64_t k) noexcept;

// A fed position as the voice stands there: wrapped into the length of a looping one.
inline double fed_place(double position, bool looping, double length) noexcept {
    return looping && length > 0 ? std::fmod(position, length) : position;
}

// Source frames per frame where frame k is read from.
double fed_rate(const FedVoice& f, std::uint64_t k) noexcept;

// Steps back by `frames` (the mixer stepped back over them).
void step_fed_back(FedVoice& f, std::uint64_t frames) noexcept;

// Whether the voice reads a feed that has rendered past the end of a region that does
// not loop.
bool fed_finished(const FedVoice& f) noexcept;

// Engine, under the mixer lock: the voice goes on from `next`, made from the frame being
// heard. Returns the feed it no longer needs, to be freed after the lock.
std::shared_ptr<StretchFeed> splice_into(FedVoice& f, std::shared_ptr<StretchFeed> next) noexcept;

}  // namespace vesk::audio
