#include "audio/stretch_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <malloc.h>

#include "audio/fed_voice.hpp"
#include "base/spawn.hpp"

namespace vesk::audio {
namespace {

// Output frames a feed renders per turn.
constexpr std::size_t kTurnFrames = 2048;

// With every feed full, the thread looks again after this long: far less than the
// second each keeps ahead.
constexpr auto kIdleWait = std::chrono::milliseconds(10);
constexpr auto kRoundRest = std::chrono::microseconds(100);

// A feed ordered by a change starts this long after the frame heard beyond twice what
// the last ones took to make: the engine's wake-up and the replace of the device's queue.
constexpr double kHandOverSeconds = 0.008;
constexpr double kLeastMarginSeconds = 0.012;
constexpr double kMostMarginSeconds = 0.150;

// Failures kept to be said, one per voice.
constexpr std::size_t kUnsaidRoom = 8;

// Freed memory goes back to the system this long after the last feed was made: not
// within a drag, which reuses it.
constexpr auto kTrimAfterQuiet = std::chrono::milliseconds(300);

}  // namespace

std::uint64_t order_origin(const FeedOrder& o, std::chrono::steady_clock::time_point now,
                           std::uint64_t margin) noexcept {
    std::uint64_t k = o.heard;
    if (o.moving) {
        const double since = std::max(0.0, std::chrono::duration<double>(now - o.asked).count());
        k += static_cast<std::uint64_t>(since * o.mixer_rate) + margin;
    }
    return std::max(k, o.before ? o.before->origin() : 0);
}

base::Result<std::unique_ptr<StretchAhead>> StretchAhead::start(StretchHooks hooks) {
    std::unique_ptr<StretchAhead> s(new StretchAhead());
    s->hooks_ = std::move(hooks);
    s->unsaid_.reserve(kUnsaidRoom);
    StretchAhead* raw = s.get();
    VESK_TRY_ASSIGN(s->thread_, base::spawn_named("vesk-stretch", [raw] { raw->run(); }));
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
    feed->pace_from_now();
    {
        std::lock_guard lock(mu_);
        added_.push_back(feed);
    }
    wake_.notify_all();
}

std::uint64_t StretchAhead::order(FeedOrder order) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mu_);
        number = ++orders_;
        ordered_ = std::move(order);
        ordered_number_ = number;
    }
    wake_.notify_all();
    return number;
}

std::optional<MadeFeed> StretchAhead::take_made() {
    std::lock_guard lock(mu_);
    return std::exchange(made_, std::nullopt);
}

std::uint64_t StretchAhead::margin_frames(std::uint32_t rate) const {
    double seconds = 0;
    {
        std::lock_guard lock(mu_);
        seconds = make_seconds_;
    }
    seconds = std::clamp(2 * seconds + kHandOverSeconds, kLeastMarginSeconds, kMostMarginSeconds);
    return static_cast<std::uint64_t>(seconds * rate);
}

std::shared_ptr<StretchFeed> StretchAhead::make(const FeedOrder& o) {
    const auto began = std::chrono::steady_clock::now();
    // The new sound starts where the one before it stands at its first frame: frame and
    // position are taken together, so a change of rate moves nothing in the file.
    // At the same rate a splice later than the first frame moves nothing in the file
    // either: the feed then starts at the frame heard, so that it is heard as soon as it
    // is made, and renders the margin more before it is handed over.
    const std::uint64_t margin = margin_frames(o.mixer_rate);
    const bool same_rate = o.before && o.before->settings().rate == o.settings.rate;
    const std::uint64_t origin = order_origin(o, began, same_rate ? 0 : margin);
    double position = 0;
    if (o.before)
        position = fed_place(o.before->position_at(origin), o.before->settings().looping,
                             audio_length(o.audio));
    if (hooks_.before_make)
        hooks_.before_make();
    auto feed = make_stretch_feed(o.audio, o.params, o.settings, origin, position, o.mixer_rate,
                                  o.first_frames + (same_rate ? margin : 0), o.voice);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::lock_guard lock(mu_);
    // Quick to rise on a busy machine, slow to fall.
    make_seconds_ = took > make_seconds_ ? took : 0.8 * make_seconds_ + 0.2 * took;
    return feed;
}

void StretchAhead::failed(std::uint64_t voice) {
    // Room was reserved: noting a failure never allocates. Beyond it, the voice's is the
    // one kept.
    StretchFailure f{voice, std::current_exception()};
    for (StretchFailure& u : unsaid_)
        if (u.voice == voice) {
            u = std::move(f);
            return;
        }
    if (unsaid_.size() < unsaid_.capacity())
        unsaid_.push_back(std::move(f));
    else
        unsaid_.back() = std::move(f);
}

void StretchAhead::say_failures() {
    while (!unsaid_.empty()) {
        if (hooks_.on_failure) {
            try {
                hooks_.on_failure(unsaid_.back());
            } catch (const std::exception&) {
                return;  // said at the next round
            }
        }
        unsaid_.pop_back();
    }
}

void StretchAhead::trim_when_freed(bool busy) {
    if (busy) {
        last_made_ = std::chrono::steady_clock::now();
        return;
    }
    std::erase_if(made_alive_, [this](const std::weak_ptr<StretchFeed>& f) {
        if (!f.expired())
            return false;
        freed_ = true;
        return true;
    });
    if (!freed_ || std::chrono::steady_clock::now() - last_made_ < kTrimAfterQuiet)
        return;
    freed_ = false;
    // Off the real-time thread, which never allocates: nothing it does waits for this.
    malloc_trim(0);
}

void StretchAhead::run() {
    if (hooks_.on_start)
        hooks_.on_start();
    std::vector<std::weak_ptr<StretchFeed>> feeds;
    for (;;) {
        std::optional<FeedOrder> order;
        std::uint64_t number = 0;
        std::vector<std::weak_ptr<StretchFeed>> added;
        {
            std::unique_lock lock(mu_);
            if (stop_)
                return;
            added.swap(added_);
            order = std::exchange(ordered_, std::nullopt);
            number = ordered_number_;
        }
        const bool fresh = !added.empty();  // a feed came this round
        for (auto& f : added) {
            try {
                made_alive_.push_back(f);
                feeds.push_back(std::move(f));
            } catch (const std::exception&) {
                // No room to keep it: its voice's play ends.
                if (auto feed = f.lock())
                    failed(feed->voice());
            }
        }
        if (order) {
            try {
                std::shared_ptr<StretchFeed> made = make(*order);
                made->pace_from_now();
                feeds.push_back(made);
                made_alive_.push_back(made);
                std::lock_guard lock(mu_);
                made_ = MadeFeed{order->voice, number, std::move(made)};
            } catch (const std::exception&) {
                failed(order->voice);
            }
            // A round of pieces follows every feed made: changes that come as fast as
            // feeds are made never hold up the feeds that sound.
        }
        bool rendered = false;
        for (std::size_t i = 0; i < feeds.size();) {
            std::shared_ptr<StretchFeed> feed = feeds[i].lock();
            bool drop = !feed || feed->superseded();
            if (!drop) {
                try {
                    if (!feed->primed() && hooks_.before_make)
                        hooks_.before_make();
                    if (feed->render(kTurnFrames) > 0)
                        rendered = true;
                } catch (const std::exception&) {
                    failed(feed->voice());
                    drop = true;
                }
            }
            if (drop) {
                feeds[i] = std::move(feeds.back());
                feeds.pop_back();
                continue;
            }
            ++i;
        }
        say_failures();
        trim_when_freed(fresh || order.has_value());
        if (rendered || order) {
            // A round takes a few milliseconds at most; blocking after it keeps a
            // real-time thread within its bound, and lets the machine's others run.
            std::this_thread::sleep_for(kRoundRest);
            continue;
        }
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, kIdleWait,
                       [this] { return stop_ || !added_.empty() || ordered_.has_value(); });
    }
}

}  // namespace vesk::audio
