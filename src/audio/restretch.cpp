// A change to a stretched voice: ordered on the engine thread, made on the stretch
// thread, spliced in on the engine thread once it is ready (restretch.hpp).

#include "audio/restretch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "audio/engine_state.hpp"
#include "audio/output_stats.hpp"

namespace vesk::audio {
namespace {

// A splice that lands this far (in the file) from where the sound stood is a jump heard;
// a feed that late is made again.
constexpr double kMostJumpSeconds = 0.005;

// A made feed still too short for the splice after this long has been left behind by the
// sound (it renders ahead of where the mixer reads it, which it never does before the
// splice): it is made again.
constexpr auto kLongestWaitForMade = std::chrono::milliseconds(250);

Voice* voice_with_serial(Mixer& m, std::uint64_t serial) noexcept {
    for (Voice& v : m.voices)
        if (v.serial == serial && !v.released)
            return &v;
    return nullptr;
}

// The voice's frame heard where a replace of the device's queue starts now. Under the lock.
std::uint64_t frame_heard(const Voice& v, const Mixer& m, const QueueAhead& ahead) noexcept {
    const RenderedSince since = rendered_since(v.history, change_frame(m, ahead));
    return v.fed.at > since.frames ? v.fed.at - since.frames : 0;
}

// Orders the voice's feed for `wanted`, to follow the one it reads now. False when the
// voice is gone or no longer stretched.
bool order_feed(EngineState& state, const StretchWanted& wanted) {
    StretchAhead* thread = stretch_thread(state);
    if (!thread)
        return false;
    const QueueAhead ahead = queue_ahead(state);
    FeedOrder order;
    {
        MixerLock lock(*state.mixer);
        const Mixer& m = state.mixer->mixer;
        const Voice* v = voice_with_serial(state.mixer->mixer, state.restretch.voice);
        if (!v || !is_fed(v->fed))
            return false;
        order.heard = frame_heard(*v, m, ahead);
        order.before = v->fed.feed;
        order.audio = v->audio;
        order.moving = v->target > 0;
    }
    order.asked = std::chrono::steady_clock::now();
    order.voice = state.restretch.voice;
    order.params = wanted.params;
    order.settings = wanted.settings;
    order.mixer_rate = state.device_rate;
    order.first_frames = first_stretch_frames(state);
    state.restretch.order = thread->order(std::move(order));
    return true;
}

// What a replace of the device's queue writes from the frame heard: the new feed holds
// that before it is spliced in.
std::size_t replace_reach(const EngineState& state, const QueueAhead& ahead) {
    if (!state.stream)
        return 0;
    const std::size_t written = state.stream->replace_write_frames();
    return ahead.lead + (written == 0 ? ahead.queued : written);
}

void forget_orders(EngineState& state) {
    state.restretch.order = 0;
    state.restretch.made.reset();
    state.restretch.next.reset();
}

}  // namespace

bool restretch_voice(EngineState& state, const records::ProcessParams& params, bool looping) {
    double rate = 1.0;
    if (needed_read_mode(params, rate) != ReadMode::Stretch)
        return false;
    const StretchWanted wanted{params, {rate, params.semitones, params.formants, looping}};
    Restretch& r = state.restretch;
    {
        MixerLock lock(*state.mixer);
        Voice* v = current_voice(state.mixer->mixer);
        if (!v || !is_fed(v->fed))
            return false;
        if (v->serial != r.voice) {
            // Another voice: orders for the one before are no longer wanted.
            forget_orders(state);
            r.voice = v->serial;
            r.asked = v->fed.feed->settings();
        }
        // Its beat and the like apply at once; the sound's settings with the new feed.
        v->params = params;
    }
    if (wanted.settings == r.asked)
        return true;  // asked already: nothing to make
    r.asked = wanted.settings;
    note_restretch_asked();
    if (r.order != 0) {
        r.next = wanted;  // folds into what is asked once the order out is spliced
        return true;
    }
    if (!order_feed(state, wanted))
        return false;
    return true;
}

void splice_made_feed(EngineState& state) {
    Restretch& r = state.restretch;
    if (r.order == 0 || !state.stretch_ahead)
        return;
    if (!r.made) {
        std::optional<MadeFeed> made = state.stretch_ahead->take_made();
        if (!made || made->order != r.order)
            return;  // still being made (an older one is not wanted)
        r.made = std::move(made);
        r.made_at = std::chrono::steady_clock::now();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < r.look_again)
        return;
    const QueueAhead ahead = queue_ahead(state);
    const std::size_t reach = replace_reach(state, ahead);
    std::vector<std::shared_ptr<StretchFeed>> gone;
    bool again = false;
    // What the sound has to go before the splice can be made.
    const auto wait_frames = [&](std::uint64_t frames) {
        r.look_again = now + std::chrono::microseconds(frames * 1000000 / state.device_rate);
    };
    {
        MixerLock lock(*state.mixer);
        const Mixer& m = state.mixer->mixer;
        Voice* v = voice_with_serial(state.mixer->mixer, r.voice);
        if (!v || !is_fed(v->fed)) {
            forget_orders(state);
            return;
        }
        const std::shared_ptr<StretchFeed>& made = r.made->feed;
        const std::uint64_t heard = frame_heard(*v, m, ahead);
        // The voice keeps every feed the mixer may still step back into: with as many as
        // it keeps, the splice waits until the oldest is behind the step-back reach.
        if (!can_splice(v->fed)) {
            wait_frames(state.device_rate / 100);
            return;
        }
        const std::uint64_t from = std::max(heard, made->origin());
        const bool short_of_reach = made->ready() < from + reach && !made->finished();
        // The replace would find it short: it renders on first. One the sound has left
        // behind for longer than it takes to render is made again.
        if (short_of_reach && now - r.made_at < kLongestWaitForMade)
            return;
        const double late = static_cast<double>(from - made->origin());
        const double jump = late * std::abs(made->settings().rate - v->fed.feed->settings().rate);
        if (short_of_reach || jump > kMostJumpSeconds * state.device_rate) {
            again = true;
            note_restretch_made_again();
        } else {
            gone = splice_into(v->fed, made);
            v->looping = made->settings().looping;
            note_restretch_spliced(jump / v->audio.region->sample_rate, from);
        }
    }
    const StretchWanted made_for{state.current ? state.current->params : records::ProcessParams{},
                                 r.made->feed->settings()};
    r.made.reset();
    r.order = 0;
    if (again) {
        // Made too late to start where it was made for, or left behind: made again,
        // later (the stretch thread now knows it takes longer).
        if (!r.next)
            r.next = made_for;
    } else {
        hear_changes_now(state);
    }
    if (r.next) {
        const StretchWanted next = *std::exchange(r.next, std::nullopt);
        if (!order_feed(state, next))
            forget_orders(state);
    }
    gone.clear();  // freed here, after the lock
}

bool restretch_pending(const EngineState& state) noexcept {
    return state.restretch.order != 0;
}

}  // namespace vesk::audio
