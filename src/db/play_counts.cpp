/*
 * Runs play counts as jobs on one shared background pool, and waits for them by queuing an empty
 * job behind them.
 */
#include "db/play_counts.hpp"

#include <chrono>
#include <utility>

#include "base/diagnostics.hpp"
#include "base/thread_pool.hpp"
#include "db/sample_edits.hpp"

namespace vesk::db {
namespace {

base::ElasticPool& play_recorder() {
    static base::ElasticPool pool("vesk-plays", 1, std::chrono::seconds(10));
    return pool;
}

}  // namespace

void record_play_later(std::shared_ptr<Db> db, std::int64_t id) {
    // The job owns a reference to the library, so the caller may drop its own.
    auto queued = play_recorder().submit([db = std::move(db), id] {
        if (auto r = record_play(*db, id); !r)
            base::diag("could not count a play: ", r.error().message);
    });
    if (!queued)
        base::diag("could not count a play: ", queued.error().message);
}

void wait_for_recorded_plays() {
    // With a single worker, this job runs only after those queued before it.
    auto marker = play_recorder().submit_with_result([] {});
    if (marker)
        marker->wait();
}

}  // namespace vesk::db
