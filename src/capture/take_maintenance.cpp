/*
 * Runs the start-up chores for takes one after another on the calling thread. Steps whose
 * database, indexer or retention callback is absent are skipped.
 */
#include "capture/take_maintenance.hpp"

#include "base/diagnostics.hpp"
#include "capture/take_recovery.hpp"
#include "db/analysis_queue.hpp"
#include "db/settings.hpp"
#include "indexer/indexer_shared.hpp"
#include "indexer/job_queue.hpp"

namespace vesk::capture {

void take_maintenance(const TakeContext& context, const std::filesystem::path& saved_sounds_dir,
                      const TakeRetention& retention) {
    // Recovery goes first, so takes it lands are in the folder before that is reconciled, and the
    // queueing below sees the rows of both.
    recover_incoming_takes(context);
    reconcile_takes_folder(context);
    if (context.indexer && context.indexer->db) {
        if (auto jobs = db::pending_analysis_jobs(*context.indexer->db, std::nullopt))
            indexer::queue_analysis_jobs(*context.indexer, *jobs);
    }
    if (!context.db || !retention)
        return;
    if (db::get_setting(*context.db, "takes_retention") == std::optional<std::string>("week")) {
        // 604800 seconds are 7 days. A failure is only logged.
        if (auto cleared = retention(context, saved_sounds_dir, 604800); !cleared)
            base::diag("couldn't clear old takes: ", cleared.error().message);
    }
}

}  // namespace vesk::capture
