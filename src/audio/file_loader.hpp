#pragma once
// audio/file_loader.hpp (module-private): the files the engine plays, opened and
// decoded off its thread. Each load runs on a thread of its own ("vesk-load"), so a file
// whose open or decode takes minutes holds nothing but that thread: the engine goes on
// answering, and a later play, stop or change only makes the load's result unwanted
// (the engine tells results apart by their serial and drops the old ones).
//
// A load the engine no longer wants is let go: it runs on to its end outside the count
// of wanted ones, so files that never open do not keep a later play from starting. At
// most kMaxLoads wanted loads run at once; one more is refused with a sentence rather
// than queued behind files that may never open. A thread stuck in a read cannot be
// ended, so the loads still running are bounded too: past kMaxRunning, only a file in
// a folder none of them is in still gets a thread (up to kSpareRunning more), so a
// drive that does not answer holds only its own files while local ones play.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoded_audio.hpp"
#include "base/channel.hpp"
#include "midi/midi_file.hpp"
#include "midi_audio/midi_clip_audio.hpp"

namespace vesk::audio {

// What a load gives back: a sample's audio, or a MIDI file with its kit sounds.
struct LoadedFiles {
    std::uint64_t serial = 0;
    std::string error;  // set when the load failed: the loader's own text
    std::shared_ptr<const DecodedAudio> audio;
    std::shared_ptr<const midi::MidiFile> midi;
    std::uint8_t drum_notes = 0;
    std::vector<midi_audio::KitSound> kit;
};

class FileLoader {
  public:
    static constexpr std::size_t kMaxLoads = 8;
    static constexpr std::size_t kMaxRunning = 24;
    static constexpr std::size_t kSpareRunning = 8;

    // Loads still under way when the loader goes run on (they own all they use), and
    // their results go nowhere.
    explicit FileLoader(base::Sender<LoadedFiles> done) : done_(std::move(done)) {}
    FileLoader(const FileLoader&) = delete;
    FileLoader& operator=(const FileLoader&) = delete;

    // Runs `work` on a thread of its own; its result comes back with `serial`, also
    // when it throws (then with the error). `folder` is where its file lies (empty when
    // it reads none). The reason when it cannot start.
    std::optional<std::string> submit(std::uint64_t serial, std::string folder,
                                      std::function<LoadedFiles()> work);

    // No load under way is wanted any more: they run on outside the count of wanted ones.
    void let_go();

    // Loads whose threads have not ended, and those of them still wanted.
    std::size_t running();
    std::size_t wanted();

  private:
    struct Load {
        // Set by its thread once its result is sent. The threads run detached from the
        // start: the engine's own thread ends whenever its owner lets go, and a load
        // that ended is never left waiting for it to join it.
        std::shared_ptr<std::atomic<bool>> ended;
        std::string folder;
        bool wanted = true;
    };
    void forget_ended();

    base::Sender<LoadedFiles> done_;
    std::vector<Load> loads_;
};

}  // namespace vesk::audio
