/*
 * Runs the take maintenance on a detached thread and gives it a retention callback that moves
 * unsaved takes to the Trash. The caller learns only whether the thread started; what happens
 * later on it is not reported back here.
 */
#include "shell/take_maintenance_thread.hpp"

#include <utility>

#include "base/spawn.hpp"
#include "capture/take_maintenance.hpp"
#include "takes/take_library.hpp"

namespace vesk::shell {

base::Result<void> start_take_maintenance(capture::TakeContext context,
                                          std::filesystem::path saved_sounds_dir,
                                          std::shared_ptr<render::Trash> trash) {
    // The callback holds its own reference to the Trash, since it runs after this function has
    // returned. The age limit comes from whoever calls it.
    capture::TakeRetention retention = [trash](const capture::TakeContext& c,
                                               const std::filesystem::path& saved,
                                               std::int64_t age) -> base::Result<> {
        const takes::TakePlaces places{c.takes_dir, c.takes_source_id, saved};
        VESK_TRY(takes::trash_unsaved_takes(*c.db, places, age, trash.get()));
        return {};
    };
    // Everything the thread uses is moved into its closure, so nothing refers to this function's
    // locals.
    VESK_TRY_ASSIGN(std::thread thread,
                    base::spawn_named("vesk-takes", [context = std::move(context),
                                                     saved = std::move(saved_sounds_dir),
                                                     retention = std::move(retention)] {
                        capture::take_maintenance(context, saved, retention);
                    }));
    thread.detach();
    return {};
}

}  // namespace vesk::shell
