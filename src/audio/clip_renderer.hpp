#pragma once
// audio/clip_renderer.hpp (module-private): MIDI clips turned into audio on the thread
// "vesk-midi-audio", so that the engine thread goes on answering while a long clip
// renders.
//
// One job waits at most: a newer one takes its place, since only the newest can still
// be wanted (the engine tells results apart by their serial and drops the old). The
// result carries the voice's region too, made from the clip with its fixed params, so
// the engine only hands it to the mixer. The thread also frees the large buffers the
// engine is done with.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoded_audio.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "dsp/processed_region.hpp"
#include "midi_audio/midi_clip_audio.hpp"
#include "records/process_params.hpp"

namespace vesk::audio {

struct ClipJob {
    std::uint64_t serial = 0;
    midi_audio::MidiAudioSource source;
    records::ProcessParams params;  // what the region is made with
    std::uint32_t rate = 48000;
};

struct ClipRendered {
    std::uint64_t serial = 0;
    // Its rate; its samples are in `region` alone when the params leave the clip as it is.
    std::shared_ptr<const DecodedAudio> audio;
    std::shared_ptr<const dsp::ProcessedRegion> region;
    std::string error;  // set when the render failed (memory); audio and region are null
};

class ClipRenderer {
  public:
    // `before_render` (may be empty) runs on the thread before each render: tests hold
    // renders there. Fails with "spawn vesk-midi-audio: ..." when the thread can't start.
    static base::Result<std::unique_ptr<ClipRenderer>> start(base::Sender<ClipRendered> done,
                                                             std::function<void()> before_render);
    ~ClipRenderer();  // stops after the render under way, joins
    ClipRenderer(const ClipRenderer&) = delete;
    ClipRenderer& operator=(const ClipRenderer&) = delete;

    void submit(ClipJob job);

    // Drops `owned` on the render thread, before its next render: what a clip replaced
    // is freed there rather than on the engine thread. Never waits for a render.
    void release(std::shared_ptr<const void> owned);

  private:
    ClipRenderer(base::Sender<ClipRendered> done, std::function<void()> before_render);
    void run();

    base::Sender<ClipRendered> done_;
    std::function<void()> before_render_;
    std::mutex mu_;  // guards next_, released_ and stop_
    std::condition_variable wake_;
    std::optional<ClipJob> next_;
    std::vector<std::shared_ptr<const void>> released_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vesk::audio
