#pragma once

// The one shared state of the backend: the handles of the long-lived engines, the
// folders fixed at start-up, the database, and the small slots commands share. The
// start-up builds it once and hands it to the state registry, which keeps it for the
// life of the process. Everything here is immutable after construction, a
// thread-safe handle, an atomic, or behind its own lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <utility>

#include "analysis/decode_for_waveform.hpp"
#include "audio/engine_command.hpp"
#include "base/clock.hpp"
#include "capture/capture_slot.hpp"
#include "db/library_db.hpp"
#include "indexer/indexer_shared.hpp"
#include "map/map_layout.hpp"
#include "midi_clock/clock_follower.hpp"
#include "render/prune_thread.hpp"
#include "render/render_flights.hpp"
#include "render/render_turns.hpp"
#include "render/trash.hpp"
#include "shell/map_key.hpp"
#include "shell/window_memory.hpp"
#include "sounds/compatible_tracks.hpp"
#include "sounds/similarity_cache.hpp"
#include "takes/query_recorder.hpp"

namespace vesk::shell {

class HostLink;

template <class T>
struct Locked {
    std::mutex mutex;  // guards value
    T value{};
};

struct WaveformCacheEntry {
    std::int64_t id = 0;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::shared_ptr<const analysis::WaveformAudio> audio;
};

// The analysis of the last recording searched by sound.
struct LastRecording {
    std::array<float, records::kFeatureCount> vector{};
    sounds::MusicalProfile profile;
};

struct AppState {
    AppState(std::shared_ptr<db::Db> db_, audio::AudioEngineHandle engine_,
             midi_clock::ClockFollowerHandle clock_follower_, std::filesystem::path drag_icon_path_,
             std::filesystem::path music_dir_, std::filesystem::path renders_dir_,
             std::filesystem::path takes_dir_, std::int64_t takes_source_id_)
        : engine(std::move(engine_)),
          clock_follower(std::move(clock_follower_)),
          drag_icon_path(std::move(drag_icon_path_)),
          music_dir(std::move(music_dir_)),
          renders_dir(std::move(renders_dir_)),
          takes_dir(std::move(takes_dir_)),
          takes_source_id(takes_source_id_),
          db(std::move(db_)) {}

    const audio::AudioEngineHandle engine;
    const midi_clock::ClockFollowerHandle clock_follower;
    const std::filesystem::path drag_icon_path;
    const std::filesystem::path music_dir;
    const std::filesystem::path renders_dir;
    const std::filesystem::path takes_dir;
    const std::int64_t takes_source_id;
    const std::shared_ptr<db::Db> db;

    // Set once by the start-up before the state is shared; null in states built
    // without an indexer (tests of commands that need none).
    std::shared_ptr<indexer::IndexerShared> indexer;
    // Set once by the start-up like `indexer`: the layer take capture arms through.
    std::shared_ptr<capture::CaptureDevice> capture_device;

    // The take controller registered now, if any; shared with the take commands' bodies.
    const std::shared_ptr<capture::CaptureSlot> capture = std::make_shared<capture::CaptureSlot>();

    // The desktop's Trash; set once by the start-up, null in states built without one.
    std::shared_ptr<render::Trash> trash;
    // The start-up's render-cache pruning; the exit steps wait for it to end.
    std::unique_ptr<render::RenderPruning> render_pruning;
    // One "render_sample" per cache key at a time.
    render::RenderFlights render_flights;
    // Asked to stop when the program is closing: renders, variations and exports under
    // way then end at once instead of holding the exit.
    std::stop_source render_stop;
    // How long one of them may run before it ends with a sentence, from the start of
    // its turn; shorter in tests, and read on `render_clock` (a fake one in tests).
    std::chrono::steady_clock::duration render_time_limit = std::chrono::minutes(10);
    const base::Clock* render_clock = &base::system_clock();
    // One render per processor at a time, two processors kept free; the others wait
    // their turn.
    render::RenderTurns render_turns;

    sounds::SimilarityCache similarity_cache;
    // The map built last for each key; entries are replaced, never removed.
    Locked<std::unordered_map<MapKey, std::shared_ptr<const map::MapLayout>, MapKeyHash>>
        sound_maps;
    // Raised by one for each map build; the build's serial is the raised value.
    std::atomic<std::uint64_t> map_serial{0};
    // The last sample "waveform_detail" decoded. The file's path, size and
    // modification time are kept with it, so a reused id never shows another file.
    Locked<std::optional<WaveformCacheEntry>> waveform_cache;
    // The full layout's geometry while the mini layout shows.
    Locked<WindowMemory> window_memory;
    Locked<double> ui_scale{{}, 1.0};
    // Set by "quit_app" on a command thread, read by the close policy on the main
    // thread: atomic so that read is never a data race.
    std::atomic<bool> quitting{false};

    // Set once by the start-up: the link the take controller's events go out through.
    std::shared_ptr<const HostLink> link;
    // How long arming and stopping wait for the take controller; shorter in tests.
    capture::CaptureWaits capture_waits;

    // Record-by-sound (from the default input of `capture_device`): the running
    // recorder and the analysis of the last recording.
    takes::RecorderSlot recorder;
    takes::RecorderTimes recorder_times;
    Locked<std::optional<LastRecording>> last_recording;
};

// A filled state: every slot empty, the counter at 0, ui_scale 1.0, quitting false.
std::shared_ptr<AppState> new_app_state(std::shared_ptr<db::Db> db, audio::AudioEngineHandle engine,
                                        midi_clock::ClockFollowerHandle clock_follower,
                                        std::filesystem::path drag_icon_path,
                                        std::filesystem::path music_dir,
                                        std::filesystem::path renders_dir,
                                        std::pair<std::filesystem::path, std::int64_t> takes);

// Setting "saved_sounds_dir" when set and not empty, else the Music folder joined
// with "Brimloft Rururazer". Not created here.
std::filesystem::path resolve_saved_sounds_dir(const AppState& state);

}  // namespace vesk::shell
