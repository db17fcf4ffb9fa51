/*
 * Places metronome clicks as events in a fixed ring and turns them into sound by table lookup.
 * Within a block, begin_click_block comes first, then beat_grid_clicks or clock_clicks add events,
 * and sound_clicks mixes them into the buffer without changing the ring. The ring stays sorted by
 * frame and an event silences those before it. clicks_step_back drops events from a frame on, so
 * they can be added again.
 */
#include "audio/metronome_clicks.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"

namespace vesk::audio {
namespace {

// A click starts at this level and falls by e every 25 ms; it is over once it falls
// below kSilent.
constexpr float kClickLevel = 0.32f;
constexpr float kSilent = 0.0001f;

// The fall from 0.32 to kSilent takes ln(3200) times 25 ms, about 0.2 s, so the table has roughly
// 9,700 samples at 48000.
std::vector<float> click_sound(std::uint32_t rate, float freq) {
    const auto r = static_cast<float>(rate);
    const float decay = std::exp(-1.0f / (r * 0.025f));
    std::vector<float> out;
    float amp = kClickLevel;
    float phase = 0.0f;
    while (amp > kSilent) {
        out.push_back(amp * std::sin(phase * 6.2831855f));
        phase += freq / r;
        phase -= std::floor(phase);
        amp *= decay;
    }
    return out;
}

const ClickEvent& event_at(const ClickTrack& t, std::size_t i) noexcept {
    return t.events[(t.first + i) % kClickHistory];
}

// Kept in the order of their frames (two voices' grids may interleave), the oldest
// dropped for room.
void add_event(ClickTrack& t, const ClickEvent& e) noexcept {
    if (t.count == kClickHistory) {
        t.first = (t.first + 1) % kClickHistory;
        --t.count;
    }
    std::size_t i = t.count;
    // Later events shift up one slot. The strict > puts the new event after one on the same frame,
    // so the newer is heard.
    while (i > 0 && event_at(t, i - 1).frame > e.frame) {
        t.events[(t.first + i) % kClickHistory] = event_at(t, i - 1);
        --i;
    }
    t.events[(t.first + i) % kClickHistory] = e;
    ++t.count;
}

bool block_full(const ClickTrack& t) noexcept {
    return t.added_in_block >= kMaxClickEvents;
}

void add_click(ClickTrack& t, std::uint64_t frame, bool accent, std::int64_t clock_beat) noexcept {
    add_event(t, {frame, accent, false, clock_beat});
    ++t.added_in_block;
}

}  // namespace

ClickTrack click_track_new(std::uint32_t sample_rate) {
    ClickTrack t;
    const std::uint32_t rate = sample_rate == 0 ? 48000 : sample_rate;
    t.accent_sound = click_sound(rate, 1760.0f);
    t.beat_sound = click_sound(rate, 1175.0f);
    return t;
}

void begin_click_block(ClickTrack& t, std::uint64_t at) noexcept {
    t.added_in_block = 0;
    // Placed before the block's clicks are added, so a click on the same frame sorts after the cut
    // and still sounds.
    if (t.cut_pending) {
        t.cut_pending = false;
        add_event(t, {at, false, true, kNoClockBeat});
    }
}

// params.beat must hold a value; positions and beat lengths here are in the region's frames, not
// mixer frames.
void beat_grid_clicks(ClickTrack& track, const dsp::ProcessedRegion& region,
                      const records::ProcessParams& params, bool looping, double p0, double r,
                      std::uint64_t t, std::size_t frames) noexcept {
    const double s = region.sample_rate;
    const double beat = *params.beat * s;
    const auto& rhythm = params.rhythm;
    double o = 0;
    std::int64_t d = 1;
    if (rhythm) {
        if (!region.reversed) {
            o = rhythm->first_beat * s - static_cast<double>(region.start_frame);
        } else {
            // Reversed, later beats lie at smaller positions, so d turns the grid index n into a
            // beat number counted from the first beat.
            o = static_cast<double>(region.end_frame) - rhythm->first_beat * s;
            d = -1;
        }
    }
    const bool bars = rhythm && rhythm->downbeat && rhythm->bar_beats && *rhythm->bar_beats > 0;
    const auto n_frames = static_cast<double>(region.frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double x = p0 + static_cast<double>(i) * r;
        if (looping) {
            if (n_frames > 0)
                x = std::fmod(x, n_frames);
        } else if (x >= n_frames) {
            return;
        }
        const std::int64_t n =
            base::saturating_cast<std::int64_t>(std::floor((x - o + 0.000001) / beat));
        const std::int64_t nd = n * d;
        if (rhythm && nd < 0)
            continue;
        // True only on the first frame at or past beat n: with beat = 24000, o = 0 and r = 1, x =
        // 24000 passes (24000 > 23999) and x = 24001 does not.
        if (static_cast<double>(n) * beat + o > x - r + 0.000001) {
            if (block_full(track))
                return;
            bool accent = false;
            if (bars) {
                const std::int64_t k = *rhythm->bar_beats;
                std::int64_t q = (nd - static_cast<std::int64_t>(*rhythm->downbeat)) % k;
                // The remainder can be negative: with downbeat 2 and 4 beats a bar, beat 0 gives
                // -2, which becomes 2, while beat 2 gives 0 and is accented.
                if (q < 0)
                    q += k;
                accent = q == 0;
            } else {
                accent = !rhythm && n % 4 == 0;
            }
            add_click(track, t + i, accent, kNoClockBeat);
        }
    }
}

void clock_clicks(ClickTrack& track, const ClickClock& c, std::uint64_t t,
                  std::size_t frames) noexcept {
    const double b = c.beat_frames;
    if (!(b > 0) || !std::isfinite(b) || !std::isfinite(c.origin))
        return;
    const auto from = static_cast<double>(t);
    // The first beat at or after t, and none before beat 0: with origin 0, b = 24000 and t =
    // 23552, n is 1, 448 frames into the block.
    double n = std::max(std::ceil((from - c.origin) / b), 0.0);
    while (n * b + c.origin < from + static_cast<double>(frames)) {
        const std::int64_t k = base::saturating_cast<std::int64_t>(n);
        // Skips the beat given last, so a clock whose origin shifts a little between blocks does
        // not click it twice.
        if (k != track.last_clock_beat) {
            if (block_full(track))
                return;
            track.last_clock_beat = k;
            const double at = std::max(std::floor(n * b + c.origin - from), 0.0);
            const auto i =
                std::min(static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(frames - 1));
            add_click(track, t + i, k % 4 == 0, k);
        }
        n += 1;
    }
}

void sound_clicks(const ClickTrack& track, float* buf, std::uint64_t t,
                  std::size_t frames) noexcept {
    if (track.count == 0)
        return;
    const std::uint64_t end = t + frames;
    // From the newest event back to the one that sounds at the block's first frame.
    std::size_t i = track.count;
    while (i > 0 && event_at(track, i - 1).frame > t)
        --i;
    // Event i - 1 (if any) sounds at t; events i.. start within the block.
    std::uint64_t at = t;
    for (std::size_t e = i == 0 ? 0 : i - 1; e < track.count && at < end; ++e) {
        const ClickEvent& ev = event_at(track, e);
        if (ev.frame >= end)
            break;
        // An event sounds until the next one starts: with clicks at 500 and 900 and 512 frames
        // from t = 600, the first covers 600 to 899, starting 100 samples into its table.
        const std::uint64_t stop =
            e + 1 < track.count ? std::min(end, event_at(track, e + 1).frame) : end;
        if (ev.frame > at)
            at = ev.frame;
        if (!ev.cut) {
            const std::vector<float>& sound = ev.accent ? track.accent_sound : track.beat_sound;
            for (std::uint64_t f = at; f < stop; ++f) {
                const std::uint64_t d = f - ev.frame;
                if (d >= sound.size())
                    break;
                const std::size_t k = static_cast<std::size_t>(f - t);
                buf[2 * k] += sound[d];
                buf[2 * k + 1] += sound[d];
            }
        }
        at = std::max(at, stop);
    }
}

void clicks_step_back(ClickTrack& track, std::uint64_t start) noexcept {
    while (track.count > 0 && event_at(track, track.count - 1).frame >= start)
        --track.count;
    // Taken again from the newest clock click left, so that a forgotten beat can be added once
    // more.
    track.last_clock_beat = kNoClockBeat;
    for (std::size_t i = track.count; i-- > 0;) {
        if (event_at(track, i).clock_beat != kNoClockBeat) {
            track.last_clock_beat = event_at(track, i).clock_beat;
            break;
        }
    }
    // Done after the removal, which would drop this cut too, as its frame is start.
    if (track.cut_pending) {
        track.cut_pending = false;
        add_event(track, {start, false, true, kNoClockBeat});
    }
}

bool click_ringing(const ClickTrack& track, std::uint64_t t) noexcept {
    if (track.count == 0)
        return false;
    // Only the newest event matters, as it silences the others: a click at frame 1000 with 9000
    // samples rings through frame 9999.
    const ClickEvent& last = event_at(track, track.count - 1);
    if (last.cut)
        return false;
    const std::size_t len = last.accent ? track.accent_sound.size() : track.beat_sound.size();
    return last.frame + len > t;
}

// Leaves out cuts, and allocates for its result.
std::vector<ClickEvent> clicks_since(const ClickTrack& track, std::uint64_t t) {
    std::vector<ClickEvent> out;
    for (std::size_t i = 0; i < track.count; ++i)
        if (event_at(track, i).frame >= t && !event_at(track, i).cut)
            out.push_back(event_at(track, i));
    return out;
}

}  // namespace vesk::audio
