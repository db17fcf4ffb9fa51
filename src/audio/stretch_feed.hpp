#pragma once
// audio/stretch_feed.hpp: a time-stretched voice's sound, rendered ahead of the mixer off
// the real-time thread into a ring of its own. The output callback then only copies
// frames already made, and the mixer can step back over them as over any other voice's.
//
// A feed's frames are counted as the voice's own: frame k is the k-th frame the voice
// gives. A feed is made for one set of stretch settings from one frame on (its origin);
// a change of rate, transposition, formants or looping makes a new feed from a frame
// just after the one being heard, whose stretcher is fed again from the source position
// the older feed has there, and the voice splices over into it (fed_voice.hpp).
//
// Threads: the engine makes a new voice's feed unprimed (new_stretch_feed) and hands it
// to the stretch thread (stretch_ahead.hpp), which primes its stretcher once the source
// has the frames that takes (never waiting for them: a file that stalls holds only its
// own feed), renders its first frames, then keeps it rendered ahead of the mixer, paced.
// A change's feed is made on the stretch thread (make_stretch_feed). Until a feed is
// primed its voice waits, silent. The mixer reads the frames below ready() and says how
// far it has read (note_read); the ring keeps every frame the mixer may step back to.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/source_view.hpp"
#include "dsp/stretcher.hpp"
#include "records/process_params.hpp"

namespace vesk::audio {

struct StretchSettings {
    double rate = 1.0;  // source frames per output frame, limited
    double semitones = 0;
    bool formants = false;
    bool looping = false;
    dsp::StretchEngine engine = dsp::StretchEngine::Faster;
    bool operator==(const StretchSettings&) const = default;
};

class StretchFeed {
  public:
    // Use make_stretch_feed.
    // `first_frames`: what it renders at once when it is primed; `voice`: the serial of
    // the voice it is for (0: none), for what the stretch thread says of it.
    StretchFeed(VoiceAudio audio, const records::ProcessParams& params, StretchSettings settings,
                std::uint64_t origin, double position, std::uint32_t mixer_rate,
                std::size_t first_frames = 0, std::uint64_t voice = 0);
    StretchFeed(const StretchFeed&) = delete;
    StretchFeed& operator=(const StretchFeed&) = delete;

    // The first frame the feed has, and the source position (frames of the region,
    // unwrapped) that frame k >= origin stands for.
    std::uint64_t origin() const noexcept { return origin_; }
    double position_at(std::uint64_t k) const noexcept;
    const StretchSettings& settings() const noexcept { return settings_; }
    std::uint64_t voice() const noexcept { return voice_; }

    // Mixer: frames [origin, ready()) that the ring still holds can be read.
    std::uint64_t ready() const noexcept { return written_.load(std::memory_order_acquire); }
    // Frame k (origin <= k < ready(), not older than the mixer's step-back reach).
    void read_frame(std::uint64_t k, float* out) const noexcept {
        const std::size_t slot = static_cast<std::size_t>(k % capacity_);
        out[0] = ring_[2 * slot];
        out[1] = ring_[2 * slot + 1];
    }
    // Mixer: it has read up to frame k; the ring keeps what lies a step back from there.
    void note_read(std::uint64_t k) noexcept;
    // How far behind the furthest frame read the ring keeps its frames: the mixer's
    // step-back reach and a block.
    std::size_t kept_behind() const noexcept { return back_; }

    // Stretch thread: renders on, up to `most` frames, while the ring has room ahead of
    // the mixer and the source has the frames published; first primes the stretcher and
    // renders its first frames, once the source has what that reads. Returns the frames
    // rendered. Takes the feed's own lock; never waits for the source.
    std::size_t render(std::size_t most);
    // No longer read from frame `until` on (past the splice into a newer feed): the stretch
    // thread leaves it once it has rendered up to there.
    void supersede(std::uint64_t until) noexcept {
        superseded_at_.store(until, std::memory_order_relaxed);
    }
    bool superseded() const noexcept {
        return ready() >= superseded_at_.load(std::memory_order_relaxed);
    }
    // Output frames its stretcher had nothing ready for (left silent).
    std::uint64_t starved_frames();
    // Whether it has rendered past the end of a region that does not loop.
    bool finished() const noexcept { return ended_.load(std::memory_order_relaxed); }
    // Primes the stretcher from the start position when the source has the frames that
    // reads (at once for audio decoded whole); false while it still waits for them.
    bool prime();
    bool primed() const noexcept { return primed_.load(std::memory_order_acquire); }
    // From now on it renders no faster than a few times as it sounds (until it is the
    // whole second ahead).
    void pace_from_now();

  private:
    bool prime_locked();
    std::size_t render_locked(std::size_t most);
    // The frame it may render up to now. Under `mutex_`.
    std::uint64_t horizon() const;

    const std::uint64_t origin_;
    const double position_;  // source position of the origin frame
    const StretchSettings settings_;
    const std::size_t capacity_;  // frames of the ring
    const std::size_t back_;      // frames kept behind the mixer's furthest read
    const std::size_t ahead_;     // frames rendered ahead of it
    const std::uint32_t rate_;    // the mixer's
    const std::size_t first_frames_;
    const std::uint64_t voice_;
    std::vector<float> ring_;
    std::atomic<std::uint64_t> written_;
    std::atomic<std::uint64_t> read_peak_;
    std::atomic<std::uint64_t> superseded_at_{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<bool> ended_{false};  // rendered past the end of a region that does not loop
    std::atomic<bool> primed_{false};

    // The stretch thread's own, under `mutex_`.
    std::mutex mutex_;
    VoiceAudio audio_;
    records::ProcessParams params_;
    std::unique_ptr<dsp::Stretcher> stretcher_;
    std::uint64_t stretch_pos_ = 0;  // next source frame fed
    double carry_ = 0;
    std::vector<float> in_;
    std::vector<float> out_;
    bool paced_ = false;
    std::chrono::steady_clock::time_point paced_since_;
    std::uint64_t paced_from_ = 0;
};

// A feed for `audio` with `params`, giving the voice's frames from `origin` on from source
// position `position` (frames of the region), not primed yet: its first render primes it.
// Cheap enough for the engine thread (its ring is allocated, nothing is read).
std::shared_ptr<StretchFeed> new_stretch_feed(VoiceAudio audio,
                                              const records::ProcessParams& params,
                                              StretchSettings settings, std::uint64_t origin,
                                              double position, std::uint32_t mixer_rate,
                                              std::size_t first_frames, std::uint64_t voice = 0);

// The same, primed and its first `first_frames` rendered (first_feed_frames) at once
// where the source has the frames that reads; else left for a later render to prime.
// Never waits for the source.
std::shared_ptr<StretchFeed> make_stretch_feed(VoiceAudio audio,
                                               const records::ProcessParams& params,
                                               StretchSettings settings, std::uint64_t origin,
                                               double position, std::uint32_t mixer_rate,
                                               std::size_t first_frames, std::uint64_t voice = 0);

// The frames a new feed renders before it is handed over: what a replace of the device's
// queue writes at once (`written`, past the `lead` it starts at) and the time until that
// replace, or, with `written` 0 (the whole queue is written again), more than a short
// queue at its longest.
std::size_t first_feed_frames(std::uint32_t rate, std::size_t written = 0,
                              std::size_t lead = 0) noexcept;

}  // namespace vesk::audio
