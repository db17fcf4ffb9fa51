#pragma once
// audio/metronome_clicks.hpp: the metronome's clicks in the mix. While a voice with a
// beat plays, the clicks follow its beat grid; otherwise the sequencer's clock gives
// them. Each click is an event at a mixer frame, and what is heard at a frame is the
// sound of the latest click at or before it, read from a table: so a stretch of frames
// rendered again after the mixer stepped back sounds the same clicks, frame for frame.
// Real-time code, as mix_voices is; the tables are made once, with the track.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "dsp/processed_region.hpp"
#include "records/process_params.hpp"

namespace vesk::audio {

// The sequencer's clock: beats from `origin` on, one every `beat_frames` (mixer frames).
struct ClickClock {
    double origin = 0;
    double beat_frames = 0;
};

inline constexpr std::int64_t kNoClockBeat = std::numeric_limits<std::int64_t>::min();

struct ClickEvent {
    std::uint64_t frame = 0;  // mixer frame
    bool accent = false;
    bool cut = false;                        // no sound: ends the ringing of those before
    std::int64_t clock_beat = kNoClockBeat;  // the clock's beat number, for a clock click
};

// Events of at most this many blocks' worth are kept for stepping back.
inline constexpr std::size_t kClickHistory = 128;
// At most this many clicks in one block.
inline constexpr std::size_t kMaxClickEvents = 64;

struct ClickTrack {
    std::vector<float> accent_sound;  // a click's sound from its first frame
    std::vector<float> beat_sound;
    std::array<ClickEvent, kClickHistory> events{};  // a ring, oldest first
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t added_in_block = 0;
    std::int64_t last_clock_beat = kNoClockBeat;
    // The engine asked for a ringing click to stop where the mixer renders next.
    bool cut_pending = false;
};

// A track whose click sounds are made for `sample_rate` (allocates).
ClickTrack click_track_new(std::uint32_t sample_rate);

// Starts a block at mixer frame `t`: a pending cut is placed there.
void begin_click_block(ClickTrack& track, std::uint64_t t) noexcept;

// Adds the clicks of a voice's beat grid within the block from mixer frame `t`: the
// voice was read from source position `p0` of `region` at rate `r` for `frames` frames.
void beat_grid_clicks(ClickTrack& track, const dsp::ProcessedRegion& region,
                      const records::ProcessParams& params, bool looping, double p0, double r,
                      std::uint64_t t, std::size_t frames) noexcept;

// Adds the clock's clicks within the frames [t, t + frames) (frames > 0), each beat once.
void clock_clicks(ClickTrack& track, const ClickClock& clock, std::uint64_t t,
                  std::size_t frames) noexcept;

// Adds the sound of the clicks over frames [t, t + frames) into buf[0, 2 * frames).
void sound_clicks(const ClickTrack& track, float* buf, std::uint64_t t,
                  std::size_t frames) noexcept;

// The clicks from mixer frame `start` on are forgotten, as when the mixer steps back
// there; a pending cut is placed at `start`.
void clicks_step_back(ClickTrack& track, std::uint64_t start) noexcept;

// A click is still heard at mixer frame `t`.
bool click_ringing(const ClickTrack& track, std::uint64_t t) noexcept;

// The clicks added since the block began, oldest first (for tests and the sequencer).
std::vector<ClickEvent> clicks_since(const ClickTrack& track, std::uint64_t t);

}  // namespace vesk::audio
