#pragma once

// The one shared state of the backend: the handles of the long-lived engines, the
// folders fixed at start-up, the database, and the small slots commands share. The
// start-up builds it once and hands it to the state registry, which keeps it for the
// life of the process. Everything here is immutable after construction, a
// thread-safe handle, an atomic, or behind its own lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/engine_command.hpp"
#include "audio/sample_cache.hpp"
#include "db/library_db.hpp"
#include "midi_clock/clock_follower.hpp"

namespace vesk::shell {

template <class T>
struct Locked {
    std::mutex mutex;
    T value{};
};

struct AppState {
    AppState(std::shared_ptr<db::Db> db_, audio::AudioEngineHandle engine_,
             midi_clock::ClockFollowerHandle clock_follower_,
             std::filesystem::path drag_icon_path_, std::filesystem::path music_dir_,
             std::filesystem::path renders_dir_, std::filesystem::path takes_dir_,
             std::int64_t takes_source_id_)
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

    // The last sample "waveform_detail" decoded, by id.
    Locked<std::optional<std::pair<std::int64_t, std::shared_ptr<const audio::DecodedAudio>>>>
        waveform_cache;
    std::atomic<std::uint64_t> sound_map_counter{0};
    // Saved from the full layout while the mini layout shows.
    Locked<std::optional<std::pair<double, double>>> window_placement;
    Locked<double> ui_scale{{}, 1.0};
    // Set by "quit_app" on a command thread, read by the close policy on the main
    // thread: atomic so that read is never a data race.
    std::atomic<bool> quitting{false};
};

// A filled state: every slot empty, the counter at 0, ui_scale 1.0, quitting false.
std::shared_ptr<AppState> new_app_state(std::shared_ptr<db::Db> db,
                                        audio::AudioEngineHandle engine,
                                        midi_clock::ClockFollowerHandle clock_follower,
                                        std::filesystem::path drag_icon_path,
                                        std::filesystem::path music_dir,
                                        std::filesystem::path renders_dir,
                                        std::pair<std::filesystem::path, std::int64_t> takes);

// Setting "saved_sounds_dir" when set and not empty, else the Music folder joined
// with "Brimloft Rururazer". Not created here.
std::filesystem::path resolve_saved_sounds_dir(const AppState& state);

}  // namespace vesk::shell
