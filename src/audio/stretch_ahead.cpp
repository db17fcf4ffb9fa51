#include "audio/stretch_ahead.hpp"

#include <chrono>
#include <thread>

#include "base/spawn.hpp"

namespace vesk::audio {
namespace {

// Output frames a feed renders per turn.
constexpr std::size_t kTurnFrames = 2048;

// With every feed full, the thread looks again after this long: far less than the
// second each keeps ahead.
constexpr auto kIdleWait = std::chrono::milliseconds(10);
constexpr auto kRoundRest = std::chrono::microseconds(100);

}  // namespace

base::Result<std::unique_ptr<StretchAhead>> StretchAhead::start(std::function<void()> on_start) {
    std::unique_ptr<StretchAhead> s(new StretchAhead());
    StretchAhead* raw = s.get();
    VESK_TRY_ASSIGN(
        s->thread_,
        base::spawn_named("vesk-stretch", [raw, first = std::move(on_start)] { raw->run(first); }));
    return s;
}

StretchAhead::~StretchAhead() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void StretchAhead::add(const std::shared_ptr<StretchFeed>& feed) {
    {
        std::lock_guard lock(mu_);
        added_.push_back(feed);
    }
    wake_.notify_all();
}

void StretchAhead::run(const std::function<void()>& on_start) {
    if (on_start)
        on_start();
    std::vector<std::weak_ptr<StretchFeed>> feeds;
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (stop_)
                return;
            for (auto& f : added_)
                feeds.push_back(std::move(f));
            added_.clear();
        }
        bool rendered = false;
        for (std::size_t i = 0; i < feeds.size();) {
            std::shared_ptr<StretchFeed> feed = feeds[i].lock();
            if (!feed || feed->superseded()) {
                feeds[i] = std::move(feeds.back());
                feeds.pop_back();
                continue;
            }
            if (feed->render(kTurnFrames) > 0)
                rendered = true;
            ++i;
        }
        if (rendered) {
            // A round takes a few milliseconds at most; blocking after it keeps a
            // real-time thread within its bound, and lets the machine's others run.
            std::this_thread::sleep_for(kRoundRest);
            continue;
        }
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, kIdleWait, [this] { return stop_ || !added_.empty(); });
    }
}

}  // namespace vesk::audio
