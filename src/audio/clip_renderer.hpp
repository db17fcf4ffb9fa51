#pragma once
// audio/clip_renderer.hpp (module-private): MIDI clips turned into audio on the thread
// "vesk-midi-audio", so that the engine thread goes on answering while a long clip
// renders.
//
// A clip renders piece by piece into a buffer of its whole length, published the way a
// file decoded behind playback is (decoded_audio.hpp): its first piece, where the play
// starts, is rendered at once and handed to the engine; the rest follows in order
// ahead of the play position, then the pieces before it (a clip of a few seconds
// renders whole at once). A seek ahead of what is rendered moves the render there. One
// thread renders, one piece at a time: the render never takes more than one core
// beside playback, and runs far ahead of the play position (a 3-minute clip renders
// in well under a second).
//
// One job waits at most: a newer one takes its place, since only the newest can still
// be wanted (the engine tells results apart by their serial and drops the old). A newer
// job is rendered first; an older one goes on only while its audio is still played. The
// thread also frees the large buffers the engine is done with.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/decoded_audio.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "dsp/processed_region.hpp"
#include "midi_audio/midi_clip_audio.hpp"

namespace vesk::audio {

struct ClipJob {
    std::uint64_t serial = 0;
    midi_audio::MidiAudioSource source;
    std::uint32_t rate = 48000;
    std::uint64_t first_frame = 0;  // where the play starts: rendered first
};

struct ClipRendered {
    std::uint64_t serial = 0;
    // The clip, still rendering: its frames are published as they are rendered.
    std::shared_ptr<const DecodedAudio> audio;
    // The bounds a voice plays it with: all of its frames, as they are.
    std::shared_ptr<const dsp::ProcessedRegion> region;
    std::string error;  // set when the render failed (memory); audio and region are null
};

// Frames of a clip's first piece, and of each later one.
inline constexpr std::uint64_t kFirstPieceFrames = kChunkFrames;
inline constexpr std::uint64_t kPieceFrames = 8 * kChunkFrames;
// Clips up to this long render in one piece.
inline constexpr double kRenderWholeUpToSeconds = 4.0;

class ClipRenderer {
  public:
    // `before_render` (may be empty) runs on the thread before each clip's first piece,
    // `before_piece` before each later piece: tests hold renders there. Fails with
    // "spawn vesk-midi-audio: ..." when the thread can't start.
    static base::Result<std::unique_ptr<ClipRenderer>> start(
        base::Sender<ClipRendered> done, std::function<void()> before_render,
        std::function<void()> before_piece = nullptr);
    ~ClipRenderer();  // stops after the render under way, joins
    ClipRenderer(const ClipRenderer&) = delete;
    ClipRenderer& operator=(const ClipRenderer&) = delete;

    void submit(ClipJob job);

    // Drops `owned` on the render thread, before its next render: what a clip replaced
    // is freed there rather than on the engine thread. Never waits for a render.
    void release(std::shared_ptr<const void> owned);

  private:
    struct Work;
    ClipRenderer(base::Sender<ClipRendered> done, std::function<void()> before_render,
                 std::function<void()> before_piece);
    void run();
    std::pair<std::unique_ptr<Work>, std::shared_ptr<DecodedAudio>> begin(ClipJob job);
    // Renders the next piece of at most `piece_chunks` chunks; true when the clip is
    // complete.
    bool step(Work& work, std::uint64_t piece_chunks);

    base::Sender<ClipRendered> done_;
    std::function<void()> before_render_;
    std::function<void()> before_piece_;
    std::mutex mu_;  // guards next_, released_ and stop_
    std::condition_variable wake_;
    std::optional<ClipJob> next_;
    std::vector<std::shared_ptr<const void>> released_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vesk::audio
