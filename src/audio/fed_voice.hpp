#pragma once
// audio/fed_voice.hpp: the mixer's side of a time-stretched voice: its frames read from
// the feeds rendered ahead for it (stretch_feed.hpp), the splices from each feed into the
// next after a change, and where in the source each frame stands.
//
// A change makes a new feed from a frame a little after the one being heard, at the
// source position the feed before has there (restretch.hpp). The voice keeps the feeds
// it spliced over from while the mixer may still step back before their splice: each is
// read up to the next one's splice and over its cross-fade of kFeedSpliceFrames. A splice
// stands where the mixer reads when it is made; a step back before a splice not heard yet
// moves it back to where the mixer then reads, but never before the newer feed's first
// frame. So a change is heard with no jump and no click, however many come while the
// queue is replaced, and reading the same frames again gives the same sound. Real-time
// safe but for splice_into's caller freeing what it returns.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/stretch_feed.hpp"

namespace vesk::audio {

inline constexpr std::size_t kFeedSpliceFrames = 256;
// Feeds spliced over from that a voice keeps: changes come folded, one feed made at a
// time, so a step-back reach holds only a few splices.
inline constexpr std::size_t kOlderFeeds = 31;

// A feed and the frame the voice splices into it at.
struct FedPart {
    std::shared_ptr<StretchFeed> feed;
    std::uint64_t from = 0;
};

struct FedVoice {
    std::shared_ptr<StretchFeed> feed;  // the newest, read from `from` on
    std::uint64_t from = 0;
    std::array<FedPart, kOlderFeeds> older{};  // the ones before it, oldest first
    std::size_t olders = 0;
    std::uint64_t at = 0;    // the voice's next frame
    std::uint64_t peak = 0;  // the furthest frame it has read
};

inline bool is_fed(const FedVoice& f) noexcept {
    return f.feed != nullptr;
}

// Frames that can be read from the next one on.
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

// Whether a feed can be spliced in now: the voice has room to keep the one it reads, once
// those the mixer can no longer step back to are let go.
bool can_splice(const FedVoice& f) noexcept;

// Engine, under the mixer lock, when can_splice: the voice goes on from `next`, made from
// a frame a little after the one being heard. Returns the feeds it no longer needs, to be
// freed after the lock.
std::vector<std::shared_ptr<StretchFeed>> splice_into(FedVoice& f,
                                                      std::shared_ptr<StretchFeed> next);

}  // namespace vesk::audio
