/*
 * Runs the analysis loops and starts the threads that make up the indexer. Ids travel from the job
 * channel to the workers, or through the priority slot to the priority analyser; both claim the
 * job with take_analysis_job, so a sample wanted by both is analysed by whichever comes first.
 * Outcomes from both go over one channel to the writer. start_indexer makes the channels, fills
 * the shared state before the first thread starts, and gives each thread its own reference to that
 * state.
 */
#include "indexer/indexer_threads.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/spawn.hpp"
#include "indexer/background_priority.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/progress_ticker.hpp"
#include "indexer/storage_space.hpp"
#include "indexer/worker_count.hpp"

namespace vesk::indexer {

db::AnalysisOutcome analyze_guarded(const AnalyzeJob& analyze, const AnalysisJob& job) {
    std::string text;
    try {
        return analyze(job);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown error";
    }
    // The job's identity is copied into the failure, so the outcome still names the file and the
    // size and mtime it was queued with.
    db::AnalysisOutcome out;
    out.result = db::AnalysisFailed{"Couldn't analyse this file: " + text};
    out.path = job.path;
    out.id = job.id;
    out.size = job.size;
    out.mtime = job.mtime;
    return out;
}

void run_analysis_worker(IndexerShared& shared, base::Receiver<std::int64_t> jobs,
                         base::Sender<OutcomeMsg> outcomes, const AnalyzeJob& analyze) {
    for (;;) {
        auto id = jobs.recv();
        if (!id)
            return;
        // Waits before the job is claimed, so during a pause the job stays in its entry and the
        // priority analyser, which has no such wait, can still take it.
        wait_for_space(shared);
        auto job = take_analysis_job(shared, *id);
        if (!job)
            continue;  // the priority analyser took it
        // False marks an ordinary outcome; the priority analyser sends true. A failed send means
        // that the writer's end is gone.
        if (!outcomes.send({analyze_guarded(analyze, *job), false}))
            return;
    }
}

void run_priority_analyser(IndexerShared& shared, base::Sender<OutcomeMsg> outcomes,
                           const AnalyzeJob& analyze) {
    auto& slot = shared.priority_slot;
    for (;;) {
        std::int64_t id = 0;
        {
            std::unique_lock lock(slot.mu);
            // The predicate covers both a wake-up without an id and an id set before the wait
            // began.
            slot.wake.wait(lock, [&] { return slot.id.has_value(); });
            id = *slot.id;
            // Emptied under the same lock as the read, so a request is taken once and one made
            // during the analysis is kept for the next round.
            slot.id.reset();
        }
        // No job means that a worker has already claimed it, or that none was queued for this id.
        auto job = take_analysis_job(shared, id);
        if (!job)
            continue;
        if (!outcomes.send({analyze_guarded(analyze, *job), true}))
            return;
    }
}

namespace {

// "spawn {thread name}: {system text}" from spawn_named, as "spawn {role}: {text}".
base::Error spawn_error(const base::Error& error, const std::string& thread_name,
                        const char* role) {
    // Swaps the thread's name for its role: "spawn vesk-analyze-0: X" becomes "spawn analysis
    // worker: X". A message without the expected prefix is kept whole after the role.
    const std::string prefix = "spawn " + thread_name + ": ";
    std::string text = error.message;
    if (text.starts_with(prefix))
        text.erase(0, prefix.size());
    return base::Error{std::string("spawn ") + role + ": " + text};
}

template <class F>
base::Result<> start(std::string name, const char* role, F body) {
    auto thread = base::spawn_named(name, std::move(body));
    if (!thread)
        return tl::unexpected(spawn_error(thread.error(), name, role));
    // Nothing joins the thread, so body must own or share whatever it uses.
    thread->detach();
    return {};
}

}  // namespace

base::Result<std::shared_ptr<IndexerShared>> start_indexer(std::shared_ptr<db::Db> db,
                                                           EventEmitter emit, IndexerWork work) {
    auto [scan_tx, scan_rx] = base::make_channel<ScanMsg>();
    auto [job_tx, job_rx] = base::make_channel<std::int64_t>();
    auto [outcome_tx, outcome_rx] = base::make_channel<OutcomeMsg>();

    auto shared = std::make_shared<IndexerShared>();
    shared->scan_tx = std::move(scan_tx);
    shared->job_tx = std::move(job_tx);
    shared->db = std::move(db);
    shared->make_tree_watch = std::move(work.make_tree_watch);

    // One analysis function serves all the workers and the priority analyser, so it must allow
    // calls from several threads at once.
    auto analyze = std::make_shared<const AnalyzeJob>(std::move(work.analyze));

    VESK_TRY(
        start("vesk-scan", "scan thread",
              [shared, rx = std::move(scan_rx), handle = std::move(work.handle_scan)]() mutable {
                  run_scan_loop(*shared, std::move(rx), handle);
              }));
    const unsigned workers = work.workers.value_or(analysis_worker_count(available_parallelism()));
    // The workers get copies of the same receiver and so draw ids from one queue.
    for (unsigned n = 0; n < workers; ++n)
        VESK_TRY(start("vesk-analyze-" + std::to_string(n), "analysis worker",
                       [shared, rx = job_rx, tx = outcome_tx, analyze]() mutable {
                           // Below the page; the priority analyser, which the page
                           // waits for, stays at its level.
                           enter_background_priority();
                           run_analysis_worker(*shared, std::move(rx), std::move(tx), *analyze);
                       }));
    VESK_TRY(start("vesk-analyze-now", "priority analysis thread",
                   [shared, tx = outcome_tx, analyze]() mutable {
                       run_priority_analyser(*shared, std::move(tx), *analyze);
                   }));
    // Read before work.writer is moved into the writer's thread; the ticker needs the same
    // interval.
    const std::chrono::milliseconds space_retry = work.writer.space_retry;
    VESK_TRY(
        start("vesk-write", "writer thread",
              [shared, rx = std::move(outcome_rx), options = std::move(work.writer)]() mutable {
                  run_result_writer(*shared, std::move(rx), options);
              }));
    // The ticker keeps a plain pointer, so a clock passed in work must outlive that thread.
    base::Clock* clock = work.clock != nullptr ? work.clock : &base::system_clock();
    VESK_TRY(start("vesk-ticker", "ticker thread",
                   [shared, emit = std::move(emit), clock, space_retry,
                    check = std::move(work.check_sources_online)]() mutable {
                       run_ticker(
                           *shared, std::move(emit), *clock,
                           [shared, check] {
                               // The check is optional, and calling an empty std::function would
                               // throw.
                               if (check)
                                   check(*shared);
                           },
                           space_retry);
                   }));
    return shared;
}

}  // namespace vesk::indexer
