/*
 * Fills an IndexerWork with the real analysis, scan and online-check functions and returns what
 * start_indexer makes of it.
 */
#include "indexer/library_indexer.hpp"

#include <utility>

#include "indexer/analyze_job.hpp"
#include "indexer/indexer_threads.hpp"
#include "indexer/scan_handler.hpp"
#include "indexer/source_online.hpp"

namespace vesk::indexer {

base::Result<std::shared_ptr<IndexerShared>> start_library_indexer(std::shared_ptr<db::Db> db,
                                                                   EventEmitter emit,
                                                                   TreeWatchMaker watch) {
    IndexerWork work;
    // Captures its own copy of the pointer, so the lambda still has the database after `db` is
    // moved away below.
    work.analyze = [db](const AnalysisJob& job) {
        return analyze_job(*db, job);
    };
    work.handle_scan = handle_scan_message;
    work.check_sources_online = check_sources_online;
    work.make_tree_watch = std::move(watch);
    return start_indexer(std::move(db), std::move(emit), std::move(work));
}

}  // namespace vesk::indexer
