/*
 * Drives the job queue, the result writer and the scan loop against a temporary library, with the
 * tests standing in for whichever threads are not running. Pending rows are read back as jobs,
 * queue_analysis_jobs registers them in `in_flight` and sends their ids down a channel, and the
 * writer tests answer with failed outcomes, so no audio file has to exist. Progress is read from
 * the shared counters. A writer or scan thread ends when the last sender of its channel is
 * dropped, so a test resets the sender before it joins.
 */
#include "indexer/job_queue.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "indexer/result_writer.hpp"
#include "indexer/scan_thread.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

using namespace std::chrono_literals;

// A library with `n` pending rows in one source and the job channel's receiving end.
struct Queue {
    // Declared before `shared` and so destroyed after it: the fixture lets go of the database
    // before the folder that holds it.
    test::TempDir tmp;
    IndexerShared shared;
    base::Receiver<std::int64_t> job_rx;
    std::int64_t source_id = 0;

    explicit Queue(int n) {
        auto [tx, rx] = base::make_channel<std::int64_t>();
        shared.job_tx = std::move(tx);
        job_rx = std::move(rx);
        shared.db = db::testing::open_test_library(tmp);
        source_id = *db::add_source_row(*shared.db, (tmp / "src").string());
        std::vector<db::ScannedFile> files;
        for (int i = 0; i < n; ++i) {
            db::ScannedFile f;
            f.created = 1;
            f.name = "s" + std::to_string(i);
            f.path = (tmp / "src" / (f.name + ".wav")).string();
            f.ext = "wav";
            // One writer test sets a stored row to 11 so that it no longer matches the 10 its job
            // carries.
            f.size = 10;
            f.mtime = 5;
            files.push_back(std::move(f));
        }
        EXPECT_TRUE(db::upsert_scanned_samples(*shared.db, source_id, "src", files));
    }

    // Reads the rows afresh on each call, so a flag that a test sets on a returned job stays out
    // of the library.
    std::vector<AnalysisJob> jobs() { return *db::pending_analysis_jobs(*shared.db, source_id); }

    // Takes what is waiting without blocking and leaves the channel empty, so a later call shows
    // just the ids sent since.
    std::vector<std::int64_t> drain_ids() {
        std::vector<std::int64_t> ids;
        while (auto id = job_rx.try_recv())
            ids.push_back(*id);
        return ids;
    }
};

db::AnalysisOutcome failed_outcome(const AnalysisJob& job) {
    db::AnalysisOutcome o;
    o.result = db::AnalysisFailed{"unreadable"};
    o.path = job.path;
    o.id = job.id;
    // Size and mtime are the job's, the state of the file when it was queued, even if the row has
    // changed since.
    o.size = job.size;
    o.mtime = job.mtime;
    return o;
}

TEST(JobQueue, QueuesEachSampleOnceWhileInFlight) {
    Queue q(3);
    auto jobs = q.jobs();
    ASSERT_EQ(jobs.size(), 3u);
    jobs[2].reanalysis = true;
    queue_analysis_jobs(q.shared, jobs);
    // try_emplace finds all three ids present, so nothing is counted or sent again: total stays 3
    // instead of reaching 6.
    queue_analysis_jobs(q.shared, jobs);  // a second scan before analysis ended
    EXPECT_EQ(q.shared.total.load(), 3u);
    EXPECT_EQ(q.shared.refresh.load(), 1u);
    EXPECT_EQ(q.drain_ids().size(), 3u);
    EXPECT_TRUE(q.shared.progress_dirty.load());

    // Taken once; the entry stays until the writer removes it, so queueing again
    // still does nothing.
    EXPECT_TRUE(take_analysis_job(q.shared, jobs[0].id));
    // Two ways to get nothing: here the entry exists but its job is gone, below the id was never
    // queued.
    EXPECT_FALSE(take_analysis_job(q.shared, jobs[0].id));
    EXPECT_FALSE(take_analysis_job(q.shared, 9999));
    queue_analysis_jobs(q.shared, jobs);
    EXPECT_TRUE(q.drain_ids().empty());
}

TEST(JobQueue, EveryJobIsTakenByExactlyOneThread) {
    // Queueing touches only the shared state, so the made-up ids 1 to 2000 need no rows in the
    // library.
    Queue q(0);
    std::vector<AnalysisJob> jobs(2000);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        jobs[i].id = static_cast<std::int64_t>(i + 1);
    queue_analysis_jobs(q.shared, jobs);

    // Workers take ids from the channel while a priority thread grabs the same ids.
    std::atomic<int> taken{0};
    std::mutex seen_mu;
    // A multiset keeps duplicates: a job handed out twice would make its size differ from that of
    // the set built at the end.
    std::multiset<std::int64_t> seen;
    auto record = [&](std::int64_t id) {
        if (auto job = take_analysis_job(q.shared, id)) {
            ++taken;
            std::lock_guard lock(seen_mu);
            seen.insert(job->id);
        }
    };
    std::vector<std::thread> threads;
    // All ids were sent before the threads start, so an empty channel means that a worker is
    // finished.
    for (int w = 0; w < 3; ++w)
        threads.emplace_back([&, rx = q.job_rx]() mutable {
            while (auto id = rx.try_recv())
                record(*id);
        });
    threads.emplace_back([&] {
        // Counts down while the workers start from the low ids, so both sides meet and compete for
        // the same jobs.
        for (std::int64_t id = 2000; id >= 1; --id)
            record(id);
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 2000);
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(std::set<std::int64_t>(seen.begin(), seen.end()).size(), 2000u);
}

TEST(JobQueue, PrioritySlotKeepsTheLatestRequest) {
    Queue q(0);
    request_analysis_now(q.shared, 4);
    request_analysis_now(q.shared, 7);
    // No other thread runs in this test, so the slot is read without its mutex.
    EXPECT_EQ(q.shared.priority_slot.id, 7);
}

// Runs the result writer on its own thread and records the size of each batch. It refers to the
// Queue, which must be declared first so that it outlives the thread.
struct Writer {
    Queue& q;
    base::Sender<OutcomeMsg> tx;
    std::mutex mu;
    std::vector<std::size_t> batches;
    std::thread thread;

    explicit Writer(Queue& queue) : q(queue) {
        auto [s, r] = base::make_channel<OutcomeMsg>();
        tx = std::move(s);
        // Started in the constructor body, when `mu` and `batches`, which the callback uses,
        // already exist.
        thread = std::thread([this, rx = std::move(r)]() mutable {
            WriterOptions options;
            options.on_batch = [this](std::size_t n) {
                std::lock_guard lock(mu);
                batches.push_back(n);
            };
            run_result_writer(q.shared, std::move(rx), options);
        });
    }
    ~Writer() {
        // Dropping the sender closes the channel and lets the writer return; without it the join
        // would wait forever.
        tx = {};
        thread.join();
    }
    // Polls for about 5 seconds at most (500 times 10 ms), so a stuck writer gives false and not a
    // hanging test.
    bool wait_done(std::uint64_t n) {
        for (int i = 0; i < 500 && q.shared.done.load() < n; ++i)
            std::this_thread::sleep_for(10ms);
        return q.shared.done.load() >= n;
    }
    std::vector<std::size_t> sizes() {
        std::lock_guard lock(mu);
        return batches;
    }
};

TEST(ResultWriter, StoresFullBatchesThenTheRestWhenQuiet) {
    Queue q(100);
    const auto jobs = q.jobs();
    queue_analysis_jobs(q.shared, jobs);
    {
        // Sent before the writer starts, so they all wait together.
        auto [tx, rx] = base::make_channel<OutcomeMsg>();
        for (const auto& job : jobs)
            tx.send({failed_outcome(job), false});
        // Needs no mutex: the test reads it only after joining the writer.
        std::vector<std::size_t> sizes;
        std::thread writer([&, r = std::move(rx)]() mutable {
            run_result_writer(q.shared, std::move(r),
                              {.quiet = 300ms, .on_batch = [&](std::size_t n) {
                                   sizes.push_back(n);
                               }});
        });
        // The channel stays open until all 100 are done, so the last 36 must be stored because of
        // the quiet time and not because the channel closed.
        for (int i = 0; i < 500 && q.shared.done.load() < 100; ++i)
            std::this_thread::sleep_for(10ms);
        tx = {};
        writer.join();
        // 100 outcomes make one full batch of 64, and 100 - 64 = 36 remain.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 36}));
    }
    EXPECT_EQ(q.shared.done.load(), 100u);
    EXPECT_TRUE(q.shared.in_flight.empty());
    EXPECT_TRUE(q.shared.library_dirty.load());
    EXPECT_FALSE(q.shared.priority_landed.load());
    EXPECT_EQ(db::testing::count(*q.shared.db, "SELECT count(*) FROM samples WHERE status = 0"), 0);
}

TEST(ResultWriter, PriorityOutcomeFlushesAtOnceAndChangedFilesGoRoundAgain) {
    Queue q(12);
    auto jobs = q.jobs();
    jobs[0].reanalysis = true;
    queue_analysis_jobs(q.shared, jobs);
    EXPECT_EQ(q.shared.refresh.load(), 1u);
    // The file behind the second job changed while it was analysed.
    db::testing::exec(*q.shared.db,
                      "UPDATE samples SET size = 11 WHERE id = " + std::to_string(jobs[1].id));
    Writer w(q);
    // Ten outcomes are too few for a full batch, so on their own they would wait for the quiet
    // time.
    for (std::size_t i = 0; i < 10; ++i)
        w.tx.send({failed_outcome(jobs[i]), false});
    // The true flag marks a priority outcome, which takes the ten waiting ones along: 10 + 1 = 11
    // in one batch.
    w.tx.send({failed_outcome(jobs[10]), true});
    ASSERT_TRUE(w.wait_done(11));
    EXPECT_EQ(w.sizes(), std::vector<std::size_t>{11});  // long before the quiet time
    EXPECT_TRUE(q.shared.priority_landed.load());
    // Falls from 1 to 0 once the outcome of the re-analysis, jobs[0], is handled.
    EXPECT_EQ(q.shared.refresh.load(), 0u);
    // The changed row was queued again under its new size: counted twice in total.
    EXPECT_EQ(q.shared.total.load(), 13u);
    // Declared after `w`, so it is released before the destructor of `w` joins the writer, which
    // removes entries under this mutex.
    std::lock_guard lock(q.shared.in_flight_mu);
    EXPECT_EQ(q.shared.in_flight.size(), 2u);  // jobs[11] and the re-queued jobs[1]
    ASSERT_TRUE(q.shared.in_flight.count(jobs[1].id));
    // The new job was built from the row, hence 11 and not the old 10. No analyser runs here, so
    // the job is still in its entry.
    EXPECT_EQ(q.shared.in_flight.at(jobs[1].id).job->size, 11);
}

TEST(ScanLoop, HandlesUnderTheScanLockThenQueuesAndCountsDown) {
    Queue q(2);
    auto [tx, rx] = base::make_channel<ScanMsg>();
    q.shared.scan_tx = std::move(tx);
    std::vector<std::int64_t> handled;
    bool lock_held = true;
    std::thread loop([&, r = std::move(rx)]() mutable {
        run_scan_loop(q.shared, std::move(r), [&](IndexerShared& s, const ScanMsg& m) {
            handled.push_back(scan_msg_source(m));
            if (s.scan_lock.try_lock()) {
                lock_held = false;
                s.scan_lock.unlock();
            }
        });
    });
    EXPECT_TRUE(send_scan_message(q.shared, scan::Source{q.source_id}));
    EXPECT_TRUE(send_scan_message(q.shared, scan::Paths{{"/gone"}, 424242}));  // no such source
    // Both messages must be counted down before the sender is dropped below.
    for (int i = 0; i < 500 && q.shared.pending_scans->load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(q.shared.pending_scans->load(), 0u);
    q.shared.scan_tx = {};
    loop.join();
    // Read after the join; the messages were handled in the order they were sent.
    EXPECT_EQ(handled, (std::vector<std::int64_t>{q.source_id, 424242}));
    EXPECT_TRUE(lock_held);
    // The handler adds no rows, so these are the two pending rows of the first source; the unknown
    // source contributes none.
    EXPECT_EQ(q.shared.total.load(), 2u);
    EXPECT_EQ(q.drain_ids().size(), 2u);

    // A send on a closed channel undoes its count.
    EXPECT_FALSE(send_scan_message(q.shared, scan::Prune{q.source_id}));
    EXPECT_EQ(q.shared.pending_scans->load(), 0u);
}

}  // namespace
}  // namespace vesk::indexer
