#pragma once
// audio/stretch_ahead.hpp: the thread "vesk-stretch", which keeps every time-stretched
// voice's feed (stretch_feed.hpp) rendered ahead of the mixer, so that stretching never
// runs on the device's real-time thread, and makes the feeds that changes to a stretched
// voice order, so that no stretcher is made or primed on the engine's thread.
//
// It holds feeds weakly: a feed goes from its list once no voice holds it, or once a
// newer feed supersedes it. Feeds take turns a piece at a time. The device layer may raise
// its priority (OutputDevice::raise_render_thread): it blocks for a moment after every
// round of pieces, so a real-time bound on running without blocking never ends it, and
// it waits while every feed is far enough ahead.
//
// Orders fold: an order not begun yet gives way to a newer one (the newest settings win),
// and one is made at a time, so changes that come faster than a feed can be made cost
// one feed each time one is made.
//
// A feed that fails to be made or rendered (memory ran out) is let go and said through
// `on_failure` with the voice it was for; the thread goes on. Once the feeds it made have
// been freed and no change is under way, it gives the memory freed back to the system:
// a drag makes many stretchers, and without that its memory stays with the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/stretch_feed.hpp"
#include "base/result.hpp"

namespace vesk::audio {

// A feed a change asks for: the voice goes on with `settings` from a frame a little after
// the one heard when it was asked, from where the feed sounding before it stands there.
struct FeedOrder {
    std::uint64_t voice = 0;  // the voice's serial
    VoiceAudio audio;
    records::ProcessParams params;
    StretchSettings settings;
    std::shared_ptr<StretchFeed> before;  // the feed that sounds until the new one
    // The voice's frame heard (where a replace of the device's queue starts) when it was
    // asked, and when; it moves on one frame per mixer frame unless it is paused.
    std::uint64_t heard = 0;
    std::chrono::steady_clock::time_point asked;
    bool moving = true;
    std::uint32_t mixer_rate = 48000;
    std::size_t first_frames = 0;  // what the mixer needs of it once it is handed over
};

// A feed made for an order.
struct MadeFeed {
    std::uint64_t voice = 0;
    std::uint64_t order = 0;  // the order's number
    std::shared_ptr<StretchFeed> feed;
};

// A feed of voice `voice` that could not be made or rendered, and why.
struct StretchFailure {
    std::uint64_t voice = 0;
    std::exception_ptr error;
};

// What the thread runs besides its work. All may be empty; they run on the thread.
struct StretchHooks {
    std::function<void()> on_start;  // first
    // Told of a failure; may throw (memory), when it is told again later.
    std::function<void(const StretchFailure&)> on_failure;
    // Before each feed is made or primed (tests fail an allocation there).
    std::function<void()> before_make;
};

// The voice's first frame the new feed gives: the frame heard when ordered, moved on by
// the time since and `margin` frames more (the time to make the feed and hand it over),
// never before the feed it follows. Its source position is that feed's there.
std::uint64_t order_origin(const FeedOrder& order, std::chrono::steady_clock::time_point now,
                           std::uint64_t margin) noexcept;

class StretchAhead {
  public:
    // Fails with "spawn vesk-stretch: ..." when the thread can't start.
    static base::Result<std::unique_ptr<StretchAhead>> start(StretchHooks hooks = {});
    ~StretchAhead();  // stops after the piece under way, joins
    StretchAhead(const StretchAhead&) = delete;
    StretchAhead& operator=(const StretchAhead&) = delete;

    // Keeps `feed` rendered ahead from now on, paced (StretchFeed::pace_from_now).
    void add(const std::shared_ptr<StretchFeed>& feed);

    // Orders a feed in place of any order not begun yet; returns the order's number.
    std::uint64_t order(FeedOrder order);
    // The feed made for the newest order begun, once; nothing while it is being made.
    std::optional<MadeFeed> take_made();
    // The frames a feed is now made from before the frame heard: about twice what the last
    // ones took to make, and a little for the hand-over.
    std::uint64_t margin_frames(std::uint32_t rate) const;

  private:
    StretchAhead() = default;
    void run();
    std::shared_ptr<StretchFeed> make(const FeedOrder& order);
    // A failure of voice `voice`'s feed, the exception being handled: said now, or
    // later if saying it fails too.
    void failed(std::uint64_t voice);
    void say_failures();
    // Gives freed memory back once the feeds it made are gone and nothing is being made.
    void trim_when_freed(bool busy);

    StretchHooks hooks_;
    // The thread's own.
    std::vector<StretchFailure> unsaid_;
    std::vector<std::weak_ptr<StretchFeed>> made_alive_;  // made or added, not freed yet
    bool freed_ = false;                                  // one of them was freed
    std::chrono::steady_clock::time_point last_made_;

    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<StretchFeed>> added_;  // under mu_
    std::optional<FeedOrder> ordered_;               // under mu_: not begun yet
    std::uint64_t orders_ = 0;                       // under mu_
    std::uint64_t ordered_number_ = 0;               // under mu_
    std::optional<MadeFeed> made_;                   // under mu_
    double make_seconds_ = 0;                        // under mu_: smoothed
    bool stop_ = false;                              // under mu_
    std::thread thread_;
};

}  // namespace vesk::audio
