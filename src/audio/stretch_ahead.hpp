#pragma once
// audio/stretch_ahead.hpp: the thread "vesk-stretch", which keeps every time-stretched
// voice's feed (stretch_feed.hpp) rendered ahead of the mixer, so that stretching never
// runs on the device's real-time thread.
//
// It holds feeds weakly: a feed goes from its list once no voice holds it, or once a
// newer feed supersedes it. Feeds take turns a piece at a time. The device layer may raise
// its priority (OutputDevice::raise_render_thread): it blocks for a moment after every
// round of pieces, so a real-time bound on running without blocking never ends it, and
// it waits while every feed is a second ahead.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/stretch_feed.hpp"
#include "base/result.hpp"

namespace vesk::audio {

class StretchAhead {
  public:
    // `on_start` (may be empty) runs first on the thread. Fails with "spawn vesk-stretch:
    // ..." when the thread can't start.
    static base::Result<std::unique_ptr<StretchAhead>> start(std::function<void()> on_start = {});
    ~StretchAhead();  // stops after the piece under way, joins
    StretchAhead(const StretchAhead&) = delete;
    StretchAhead& operator=(const StretchAhead&) = delete;

    // Keeps `feed` rendered ahead from now on.
    void add(const std::shared_ptr<StretchFeed>& feed);

  private:
    StretchAhead() = default;
    void run(const std::function<void()>& on_start);

    std::mutex mu_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<StretchFeed>> added_;  // under mu_
    bool stop_ = false;                              // under mu_
    std::thread thread_;
};

}  // namespace vesk::audio
