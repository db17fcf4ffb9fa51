#pragma once

// The indexer as the program runs it: the real analysis of each job, the real scan
// handlers and the real online check of the sources. Start-up calls this once, right
// after the library database is open; the source folders are watched with `watch`.

#include <memory>

#include "base/result.hpp"
#include "indexer/event_emitter.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// Fails with the "spawn ..." text of a thread that could not be started.
base::Result<std::shared_ptr<IndexerShared>> start_library_indexer(std::shared_ptr<db::Db> db,
                                                                   EventEmitter emit,
                                                                   TreeWatchMaker watch);

}  // namespace vesk::indexer
