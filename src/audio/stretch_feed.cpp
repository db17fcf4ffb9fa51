#include "audio/stretch_feed.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "audio/step_back.hpp"

namespace vesk::audio {
namespace {

// The stretch thread renders in pieces of this many output frames, so that a feed's lock
// is held briefly and several feeds take turns.
constexpr std::size_t kPiece = 1024;

// How far ahead of the mixer a feed is kept: enough to ride out the stretch thread being
// held up on a busy machine for most of a second.
constexpr std::uint64_t kAheadMs = 1000;

// What a new feed renders before it is handed over where a replace writes the whole queue
// again: more than a device's short queue at its longest (150 ms).
constexpr std::uint64_t kFirstMs = 170;

// Else beyond what a replace writes at once: the time from the feed's first frame to the
// replace (the making of the feed itself among it).
constexpr std::uint64_t kFirstMarginMs = 20;

// Once its first frames are made, a feed renders on at most this many times as fast as
// it sounds (until it is the second ahead): a feed that a change soon replaces has cost
// little more than what was heard of it, and the device's queue still deepens.
constexpr double kPace = 4.0;

// Output frames a primed stretcher holds ready: a piece's catch-up frames see to the rest.
constexpr std::size_t kPrimedReserve = 512;

constexpr std::size_t kInFrames = dsp::Stretcher::kMaxInputFrames;

// What priming reads at most from the start position on, at any rate: the source has
// that (or has ended) before a feed is primed.
constexpr std::size_t kPrimeWindowMs = 500;

std::size_t frames_for_ms(std::uint32_t rate, std::uint64_t ms) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(rate == 0 ? 48000 : rate) * ms
                                    / 1000);
}

}  // namespace

std::size_t first_feed_frames(std::uint32_t rate, std::size_t written, std::size_t lead) noexcept {
    if (written == 0)
        return frames_for_ms(rate, kFirstMs);
    return written + lead + frames_for_ms(rate, kFirstMarginMs);
}

StretchFeed::StretchFeed(VoiceAudio audio, const records::ProcessParams& params,
                         StretchSettings settings, std::uint64_t origin, double position,
                         std::uint32_t mixer_rate, std::size_t first_frames, std::uint64_t voice)
    : origin_(origin),
      position_(position),
      settings_(settings),
      capacity_(static_cast<std::size_t>(max_step_back_frames(mixer_rate)) + kLargestBlock
                + frames_for_ms(mixer_rate, kAheadMs) + kPiece),
      back_(static_cast<std::size_t>(max_step_back_frames(mixer_rate)) + kLargestBlock),
      ahead_(frames_for_ms(mixer_rate, kAheadMs)),
      rate_(mixer_rate == 0 ? 48000 : mixer_rate),
      first_frames_(first_frames),
      voice_(voice),
      ring_(2 * capacity_, 0.0f),
      written_(origin),
      read_peak_(origin),
      audio_(std::move(audio)),
      params_(params),
      in_(2 * kInFrames, 0.0f),
      out_(2 * kPiece, 0.0f) {}

double StretchFeed::position_at(std::uint64_t k) const noexcept {
    return position_ + (static_cast<double>(k) - static_cast<double>(origin_)) * settings_.rate;
}

void StretchFeed::note_read(std::uint64_t k) noexcept {
    if (k > read_peak_.load(std::memory_order_relaxed))
        read_peak_.store(k, std::memory_order_release);
}

bool StretchFeed::prime() {
    std::lock_guard lock(mutex_);
    return prime_locked();
}

bool StretchFeed::prime_locked() {
    if (stretcher_)
        return true;
    const dsp::ProcessedRegion& region = *audio_.region;
    const DecodedAudio* source = audio_.source.get();
    const dsp::RegionShape* shape = audio_.shape ? &*audio_.shape : nullptr;
    const bool looping = settings_.looping;
    std::uint64_t p = static_cast<std::uint64_t>(std::max(std::floor(position_), 0.0));
    // Priming reads on from the start position: until the source has those frames (or
    // has ended) the feed waits, and its voice with it, silent.
    const std::size_t window =
        static_cast<std::size_t>(region.sample_rate == 0 ? 48000 : region.sample_rate)
            * kPrimeWindowMs / 1000
        + kInFrames;
    if (!view_readable(audio_, p, window))
        return false;
    stretcher_ = dsp::Stretcher::create(region.sample_rate, settings_.semitones, settings_.formants,
                                        settings_.engine);
    stretcher_->set_rate(settings_.rate);

    // Started in the middle of the sound, the stretcher's start pad is the source just
    // before it, where the source has it: the first frames then sound as they would have
    // in a play from earlier.
    std::vector<float> pad;
    const std::size_t want = stretcher_->input_latency();
    SourceView view = source_view(region, source, 0, 0, shape);
    const bool wraps = looping && view.complete && view.frames > 0;
    if (want > 0 && (p > 0 || wraps)) {
        const std::uint64_t have = wraps ? want : std::min<std::uint64_t>(p, want);
        const std::uint64_t from =
            wraps ? (p + view.frames * (want / view.frames + 1) - want) % view.frames : p - have;
        view = source_view(region, source, from, have, shape);
        const bool readable = view.complete || (view.begin <= from && view.ready >= from + have);
        if (readable) {
            pad.assign(2 * have, 0.0f);
            read_source_frames(view, from, static_cast<std::size_t>(have), wraps, pad.data());
        }
    }
    dsp::prime_stretcher(
        *stretcher_, settings_.rate,
        [&](float* out, std::size_t n) {
            view = source_view(region, source, p, n, shape);
            if (!view.complete && (p < view.begin || view.ready < p + n)) {
                // Beyond what was there when the prime began: silence, as past the end.
                std::fill(out, out + 2 * n, 0.0f);
                p += n;
                return;
            }
            p = read_source_frames(view, p, n, looping && view.complete, out);
        },
        kPrimedReserve, pad);
    if (looping && view.complete && view.frames > 0)
        p %= view.frames;
    stretch_pos_ = p;
    primed_.store(true, std::memory_order_release);
    return true;
}

std::uint64_t StretchFeed::starved_frames() {
    std::lock_guard lock(mutex_);
    return stretcher_ ? stretcher_->starved_frames() : 0;
}

std::size_t StretchFeed::render(std::size_t most) {
    std::lock_guard lock(mutex_);
    if (stretcher_)
        return render_locked(most);
    if (!prime_locked())
        return 0;
    // Just primed: its first frames at once, then paced from there.
    const bool paced = std::exchange(paced_, false);
    const std::size_t done = render_locked(std::max(most, first_frames_));
    if (paced) {
        paced_ = true;
        paced_since_ = std::chrono::steady_clock::now();
        paced_from_ = written_.load(std::memory_order_relaxed);
    }
    return done;
}

void StretchFeed::pace_from_now() {
    std::lock_guard lock(mutex_);
    paced_since_ = std::chrono::steady_clock::now();
    paced_from_ = written_.load(std::memory_order_relaxed);
    paced_ = true;
}

std::uint64_t StretchFeed::horizon() const {
    const std::uint64_t peak = read_peak_.load(std::memory_order_acquire);
    const std::uint64_t ahead = peak + ahead_;
    if (!paced_)
        return ahead;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - paced_since_).count();
    const auto paced =
        paced_from_ + static_cast<std::uint64_t>(seconds * kPace * static_cast<double>(rate_));
    return std::min(ahead, paced);
}

std::size_t StretchFeed::render_locked(std::size_t most) {
    if (!stretcher_ || ended_.load(std::memory_order_relaxed))
        return 0;
    refresh_shape(audio_, params_);
    const dsp::ProcessedRegion& region = *audio_.region;
    const DecodedAudio* source = audio_.source.get();
    const dsp::RegionShape* shape = audio_.shape ? &*audio_.shape : nullptr;
    const bool looping = settings_.looping;
    const double r = settings_.rate;
    constexpr std::size_t kAhead = dsp::Stretcher::kAheadFrames;
    const std::size_t in_capacity = kInFrames - kAhead;
    std::size_t done = 0;
    const std::uint64_t until = horizon();
    while (done < most) {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        if (w >= until)
            break;
        // Whole pieces, though one goes past the horizon: a stretcher fed a few frames at a
        // time costs far more per frame.
        const std::size_t b = std::min(kPiece, most - done);
        const SourceView src = source_view(region, source, stretch_pos_, in_capacity, shape);
        const double carry = carry_ + static_cast<double>(b) * r;
        const double whole = std::floor(carry);
        std::size_t count = whole > 0 ? static_cast<std::size_t>(whole) : 0;
        count = std::min(count, in_capacity);
        // Ahead of what the source has published: nothing is rendered yet. A region
        // looping while its file decodes reads on from its start.
        const std::uint64_t need = stretch_pos_ + count + kAhead;
        bool ready = src.complete || (stretch_pos_ >= src.begin && need <= src.ready);
        if (!ready && looping && shape && stretch_pos_ >= src.begin && src.ready == src.frames) {
            const std::uint64_t wrapped = std::min(need - src.frames, src.frames);
            const SourceView head = source_view(region, source, 0, wrapped, shape);
            ready = head.begin == 0 && head.ready >= wrapped;
        }
        if (!ready)
            break;
        carry_ = carry - (whole > 0 ? whole : 0);
        float* in = in_.data();
        stretch_pos_ = read_source_frames(src, stretch_pos_, count, looping, in);
        if (looping && src.frames > 0)
            stretch_pos_ %= src.frames;
        // The frames that follow, offered for catching up, without moving the position.
        read_source_frames(src, stretch_pos_, kAhead, looping, in + 2 * count);
        const std::size_t used =
            stretcher_->process(in, count, out_.data(), b, in + 2 * count, kAhead);
        stretch_pos_ += used;
        if (looping && src.frames > 0)
            stretch_pos_ %= src.frames;
        for (std::size_t i = 0; i < b; ++i) {
            const std::size_t slot = static_cast<std::size_t>((w + i) % capacity_);
            ring_[2 * slot] = out_[2 * i];
            ring_[2 * slot + 1] = out_[2 * i + 1];
        }
        written_.store(w + b, std::memory_order_release);
        done += b;
        // Past its end a voice that does not loop is over; the mixer ends it there.
        if (!looping && position_at(w + b) >= static_cast<double>(src.frames) + 1.0) {
            ended_.store(true, std::memory_order_relaxed);
            break;
        }
    }
    return done;
}

std::shared_ptr<StretchFeed> new_stretch_feed(VoiceAudio audio,
                                              const records::ProcessParams& params,
                                              StretchSettings settings, std::uint64_t origin,
                                              double position, std::uint32_t mixer_rate,
                                              std::size_t first_frames, std::uint64_t voice) {
    return std::make_shared<StretchFeed>(std::move(audio), params, settings, origin, position,
                                         mixer_rate, first_frames, voice);
}

std::shared_ptr<StretchFeed> make_stretch_feed(VoiceAudio audio,
                                               const records::ProcessParams& params,
                                               StretchSettings settings, std::uint64_t origin,
                                               double position, std::uint32_t mixer_rate,
                                               std::size_t first_frames, std::uint64_t voice) {
    auto feed = new_stretch_feed(std::move(audio), params, settings, origin, position, mixer_rate,
                                 first_frames, voice);
    feed->render(first_frames);
    return feed;
}

}  // namespace vesk::audio
