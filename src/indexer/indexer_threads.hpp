#pragma once

// Starting the indexer: the channels, the shared state and the threads "vesk-scan",
// "vesk-analyze-{n}", "vesk-analyze-now", "vesk-write" and "vesk-ticker", started in
// that order and never joined. The analysis workers run below the other threads in
// priority (see background_priority.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "db/analysis_queue.hpp"
#include "indexer/event_emitter.hpp"
#include "indexer/indexer_shared.hpp"
#include "indexer/result_writer.hpp"
#include "indexer/scan_thread.hpp"

namespace vesk::indexer {

// Analyses one job; never fails (a file that can't be read gives AnalysisFailed). An
// exception thrown by it ends that job only: the workers turn it into the job's failure.
using AnalyzeJob = std::function<db::AnalysisOutcome(const AnalysisJob&)>;

// What the threads run: the analysis of one job, the scan thread's handlers and the
// ticker's online check of the sources.
struct IndexerWork {
    AnalyzeJob analyze;
    ScanHandler handle_scan;
    std::function<void(IndexerShared&)> check_sources_online;
    base::Clock* clock = nullptr;     // the ticker's; null: the system clock
    std::optional<unsigned> workers;  // null: from the processors available
    TreeWatchMaker make_tree_watch;   // empty: sources are not watched
    WriterOptions writer;
};

// `analyze(job)`, with any exception it throws (a buffer too large to allocate, a
// library's error) made into that job's failed outcome, "Couldn't analyse this file: "
// followed by the exception's text.
db::AnalysisOutcome analyze_guarded(const AnalyzeJob& analyze, const AnalysisJob& job);

// An analysis worker: takes ids from the job channel, analyses the jobs still waiting
// (not while indexing is paused for space) and sends their outcomes; ends when either
// channel closes.
void run_analysis_worker(IndexerShared& shared, base::Receiver<std::int64_t> jobs,
                         base::Sender<OutcomeMsg> outcomes, const AnalyzeJob& analyze);

// The priority analyser: waits for the slot, analyses that sample when its job still
// waits, and sends the outcome marked as priority; ends when the writer is gone.
void run_priority_analyser(IndexerShared& shared, base::Sender<OutcomeMsg> outcomes,
                           const AnalyzeJob& analyze);

// A thread that cannot be started fails with "spawn scan thread", "spawn analysis
// worker", "spawn priority analysis thread", "spawn writer thread" or "spawn ticker
// thread" followed by the system's error; the program then stops.
base::Result<std::shared_ptr<IndexerShared>> start_indexer(std::shared_ptr<db::Db> db,
                                                           EventEmitter emit, IndexerWork work);

}  // namespace vesk::indexer
