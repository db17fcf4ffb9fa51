/*
 * Builds the shared state and finds the folder for saved sounds. The state holds mutexes and
 * atomics, so it can be neither copied nor moved and is constructed in place inside its shared
 * pointer.
 */
#include "shell/app_state.hpp"

#include "db/settings.hpp"

namespace vesk::shell {

std::shared_ptr<AppState> new_app_state(std::shared_ptr<db::Db> db, audio::AudioEngineHandle engine,
                                        midi_clock::ClockFollowerHandle clock_follower,
                                        std::filesystem::path drag_icon_path,
                                        std::filesystem::path music_dir,
                                        std::filesystem::path renders_dir,
                                        std::pair<std::filesystem::path, std::int64_t> takes) {
    return std::make_shared<AppState>(std::move(db), std::move(engine), std::move(clock_follower),
                                      std::move(drag_icon_path), std::move(music_dir),
                                      std::move(renders_dir), std::move(takes.first), takes.second);
}

// The setting is looked up on each call, not kept in the state, and `state.db` must not be null
// here.
std::filesystem::path resolve_saved_sounds_dir(const AppState& state) {
    if (auto stored = db::get_setting(*state.db, "saved_sounds_dir"); stored && !stored->empty())
        return std::filesystem::path(*stored);
    return state.music_dir / "Brimloft Rururazer";
}

}  // namespace vesk::shell
