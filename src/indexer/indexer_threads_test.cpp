#include "indexer/indexer_threads.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/spawn.hpp"
#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "indexer/folder_scan.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/progress_ticker.hpp"
#include "indexer/storage_space.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

using namespace std::chrono_literals;

// Shared with the indexer's threads, which outlive the test body.
struct Record {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> events;
    std::map<std::int64_t, int> analysed;  // id -> times analysed
    bool hold_first = false;               // the first analysis waits for release
    bool released = false;
    std::int64_t first = 0;
};

db::AnalysisOutcome failed(const AnalysisJob& job) {
    db::AnalysisOutcome o;
    o.result = db::AnalysisFailed{"not audio"};
    o.path = job.path;
    o.id = job.id;
    o.size = job.size;
    o.mtime = job.mtime;
    return o;
}

IndexerWork work_for(const std::shared_ptr<Record>& rec, unsigned workers) {
    IndexerWork work;
    work.workers = workers;
    work.analyze = [rec](const AnalysisJob& job) {
        std::unique_lock lock(rec->mu);
        ++rec->analysed[job.id];
        rec->changed.notify_all();
        if (rec->hold_first && rec->first == 0) {
            rec->first = job.id;
            rec->changed.notify_all();
            rec->changed.wait(lock, [&] { return rec->released; });
        }
        return failed(job);
    };
    work.handle_scan = [](IndexerShared& shared, const ScanMsg& msg) {
        const auto source = db::source_for_scan(*shared.db, scan_msg_source(msg));
        if (source && *source)
            walk_source_folder(shared, **source, (*source)->path, (*source)->path, "");
    };
    return work;
}

EventEmitter recorder(const std::shared_ptr<Record>& rec) {
    return [rec](std::string_view name, std::string_view payload) {
        std::lock_guard lock(rec->mu);
        rec->events.emplace_back(name, payload);
        rec->changed.notify_all();
    };
}

constexpr const char* kIdle =
    R"({"done":0,"found":0,"refreshing":false,"scanning":false,"total":0,"watching":0})";

TEST(Indexer, ScansAnalysesStoresAndReportsIdle) {
    test::TempDir tmp;
    for (int i = 0; i < 5; ++i)
        tmp.write("Samples/Pack/s" + std::to_string(i) + ".wav", "not really audio");
    auto db = db::testing::open_test_library(tmp);
    const auto source_id = *db::add_source_row(*db, (tmp / "Samples").string());
    auto rec = std::make_shared<Record>();
    auto started = start_indexer(db, recorder(rec), work_for(rec, 2));
    ASSERT_TRUE(started) << started.error().message;
    auto& shared = **started;

    ASSERT_TRUE(send_scan_message(shared, scan::Source{source_id}));
    std::unique_lock lock(rec->mu);
    const bool idle = rec->changed.wait_for(lock, 10s, [&] {
        return !rec->events.empty() && rec->events.back().second == kIdle
               && rec->analysed.size() == 5;
    });
    ASSERT_TRUE(idle);
    for (const auto& [id, times] : rec->analysed)
        EXPECT_EQ(times, 1) << id;
    bool changed = false;
    for (const auto& e : rec->events)
        changed = changed || e.first == "library-changed";
    lock.unlock();
    // "library-changed" comes at most once a second: wait for it if not there yet.
    for (int i = 0; i < 150 && !changed; ++i) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard l(rec->mu);
        for (const auto& e : rec->events)
            changed = changed || e.first == "library-changed";
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 0"), 0);
}

TEST(Indexer, PriorityRequestJumpsTheQueueAndIsAnalysedOnce) {
    test::TempDir tmp;
    for (int i = 0; i < 4; ++i)
        tmp.write("Samples/s" + std::to_string(i) + ".wav", "x");
    auto db = db::testing::open_test_library(tmp);
    const auto source_id = *db::add_source_row(*db, (tmp / "Samples").string());
    auto rec = std::make_shared<Record>();
    rec->hold_first = true;
    auto started = start_indexer(db, recorder(rec), work_for(rec, 1));
    ASSERT_TRUE(started);
    auto& shared = **started;
    ASSERT_TRUE(send_scan_message(shared, scan::Source{source_id}));

    // The only worker is busy with the first job; ask for the last one now.
    std::unique_lock lock(rec->mu);
    ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] { return rec->first != 0; }));
    const auto jobs = *db::pending_analysis_jobs(*db, source_id);
    const std::int64_t wanted = jobs.back().id;
    ASSERT_NE(wanted, rec->first);
    lock.unlock();
    request_analysis_now(shared, wanted);
    lock.lock();
    ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] { return rec->analysed.count(wanted) != 0; }));
    EXPECT_EQ(rec->analysed[wanted], 1);
    EXPECT_EQ(rec->analysed.size(), 2u);  // the held first job and the priority one
    rec->released = true;
    rec->changed.notify_all();
    ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] { return rec->analysed.size() == 4; }));
    // The worker later meets the priority sample's id and finds its job gone.
    lock.unlock();
    for (int i = 0; i < 500 && shared.done.load() < 4 && shared.total.load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    lock.lock();
    for (const auto& [id, times] : rec->analysed)
        EXPECT_EQ(times, 1) << id;
}

// The analysis workers run below the other threads in priority, read back from the
// threads themselves while they analyse; the priority analyser, which the page waits
// for, keeps the process's.
TEST(Indexer, AnalysisWorkersRunBelowThePriorityAnalyser) {
    test::TempDir tmp;
    for (int i = 0; i < 3; ++i)
        tmp.write("Samples/s" + std::to_string(i) + ".wav", "x");
    auto db = db::testing::open_test_library(tmp);
    const auto source_id = *db::add_source_row(*db, (tmp / "Samples").string());
    auto rec = std::make_shared<Record>();
    rec->hold_first = true;
    auto threads = std::make_shared<std::map<std::int64_t, std::pair<std::string, pid_t>>>();
    IndexerWork work = work_for(rec, 1);
    work.analyze = [rec, threads, inner = work.analyze](const AnalysisJob& job) {
        {
            std::lock_guard lock(rec->mu);
            (*threads)[job.id] = {base::current_thread_name(), gettid()};
        }
        return inner(job);
    };
    auto started = start_indexer(db, recorder(rec), std::move(work));
    ASSERT_TRUE(started);
    auto& shared = **started;
    ASSERT_TRUE(send_scan_message(shared, scan::Source{source_id}));

    std::unique_lock lock(rec->mu);
    ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] { return rec->first != 0; }));
    const std::int64_t wanted = db::pending_analysis_jobs(*db, source_id)->back().id;
    lock.unlock();
    request_analysis_now(shared, wanted);
    lock.lock();
    ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] { return rec->analysed.count(wanted) != 0; }));

    errno = 0;
    const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    struct Want {
        std::int64_t job;
        const char* name;
        int nice;
        int policy;
    };
    // The worker is still inside its first job, so its thread is there to be read.
    for (const Want& want :
         {Want{rec->first, "vesk-analyze-0", std::min(process + 10, 19), SCHED_BATCH},
          Want{wanted, "vesk-analyze-now", process, SCHED_OTHER}}) {
        SCOPED_TRACE(want.name);
        const auto& [name, tid] = threads->at(want.job);
        EXPECT_EQ(name, want.name);
        errno = 0;
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), want.nice);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(sched_getscheduler(tid), want.policy);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), process);
    rec->released = true;
    rec->changed.notify_all();
    ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] { return rec->analysed.size() == 3; }));
}

// A job whose analysis throws (a header sized a buffer beyond memory) fails alone: the
// worker and the priority analyser go on, and the row is stored as failed.
TEST(Indexer, AnExceptionInOneAnalysisFailsThatJobOnly) {
    test::TempDir tmp;
    for (int i = 0; i < 4; ++i)
        tmp.write("Samples/s" + std::to_string(i) + ".wav", "x");
    auto db = db::testing::open_test_library(tmp);
    const auto source_id = *db::add_source_row(*db, (tmp / "Samples").string());
    auto rec = std::make_shared<Record>();
    IndexerWork work = work_for(rec, 1);
    work.analyze = [rec, inner = work.analyze](const AnalysisJob& job) -> db::AnalysisOutcome {
        if (job.path.find("s1") != std::string::npos)
            throw std::runtime_error("boom");
        if (job.path.find("s2") != std::string::npos)
            throw std::bad_alloc();
        return inner(job);
    };
    auto started = start_indexer(db, recorder(rec), std::move(work));
    ASSERT_TRUE(started);
    auto& shared = **started;
    ASSERT_TRUE(send_scan_message(shared, scan::Source{source_id}));
    for (int i = 0; i < 1000
                    && db::testing::count(*db,
                                          "SELECT count(*) FROM samples WHERE "
                                          "status = 2")
                           < 4;
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 2"), 4);

    // The priority analyser survives a throwing job too.
    const auto thrower =
        db::testing::count(*db, "SELECT id FROM samples WHERE path LIKE '%s1.wav'");
    db::testing::exec(*db, "UPDATE samples SET status = 0 WHERE id = " + std::to_string(thrower));
    ASSERT_TRUE(send_scan_message(shared, scan::Source{source_id}));
    request_analysis_now(shared, thrower);
    for (int i = 0; i < 1000
                    && db::testing::count(*db,
                                          "SELECT count(*) FROM samples WHERE "
                                          "status = 2")
                           < 4;
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 2"), 4);
}

// A full disk: the writer's connection may not grow the library file, so its writes
// fail as they do when the disk has no space (SQLITE_FULL). The results wait, the
// workers stop, the work stays counted (the progress never reads idle), the page hears
// once why; once the file may grow again everything is stored and indexing ends idle.
TEST(Indexer, AFullDiskPausesIndexingWithANoticeUntilThereIsSpace) {
    test::TempDir tmp;
    auto db = db::testing::open_test_library(tmp);
    const auto source_id = *db::add_source_row(*db, (tmp / "Samples").string());
    constexpr std::size_t kFiles = 300;
    std::vector<db::ScannedFile> files(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        files[i].name = "s" + std::to_string(i);
        files[i].path = (tmp / "Samples" / (files[i].name + ".wav")).string();
        files[i].ext = "wav";
        files[i].size = 10;
    }
    ASSERT_TRUE(db::upsert_scanned_samples(*db, source_id, "Samples", files));
    // The few free pages left hold far less than the first batch's 1 MB of waveforms.
    ASSERT_LT(db::testing::count(*db, "PRAGMA freelist_count"), 16);
    const auto pages = db::testing::count(*db, "PRAGMA page_count");
    db::testing::exec(*db, "PRAGMA max_page_count = " + std::to_string(pages));

    struct State {
        std::mutex mu;
        std::condition_variable changed;
        std::size_t analysed = 0;
        std::size_t held = 0;  // tries that found no space
        bool open = false;     // analyses past the first batch may finish
    };
    auto state = std::make_shared<State>();
    auto rec = std::make_shared<Record>();
    IndexerWork work = work_for(rec, 2);
    work.analyze = [state](const AnalysisJob& job) {
        std::unique_lock lock(state->mu);
        ++state->analysed;
        state->changed.notify_all();
        // The first batch reaches the writer alone; the jobs after it wait for the test.
        state->changed.wait(lock, [&] { return state->analysed <= kWriterBatch || state->open; });
        db::AnalysisOutcome o;
        db::AudioValues audio;
        audio.duration_s = 1;
        audio.sample_rate = 44100;
        audio.channels = 1;
        audio.peaks.assign(16'384, static_cast<std::uint8_t>(job.id));
        o.result = std::move(audio);
        o.path = job.path;
        o.id = job.id;
        o.size = job.size;
        o.mtime = job.mtime;
        return o;
    };
    work.writer.space_retry = 20ms;
    work.writer.on_held = [state](std::size_t) {
        std::lock_guard lock(state->mu);
        ++state->held;
        state->changed.notify_all();
    };
    auto started = start_indexer(db, recorder(rec), std::move(work));
    ASSERT_TRUE(started) << started.error().message;
    auto& shared = **started;
    queue_analysis_jobs(shared, *db::pending_analysis_jobs(*db, source_id));

    const std::string notice = storage_full_notice_json();
    auto notices = [&] {
        std::lock_guard lock(rec->mu);
        return std::count(rec->events.begin(), rec->events.end(),
                          std::pair<std::string, std::string>{"take-notice", notice});
    };
    {
        std::unique_lock lock(rec->mu);
        ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] {
            return std::count_if(rec->events.begin(), rec->events.end(),
                                 [](const auto& e) { return e.first == "take-notice"; })
                   > 0;
        }));
    }
    EXPECT_EQ(notice, R"({"message":"Indexing is paused until the disk that holds the library has )"
                      R"(free space again.","tone":"error","settings":null})");
    {
        std::unique_lock lock(state->mu);
        // The jobs in the workers' hands (one or two, as the pause met them) finish;
        // then the workers wait, while the writer tries again.
        state->open = true;
        state->changed.notify_all();
        const std::size_t held = state->held;
        ASSERT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->held >= held + 5; }));
        EXPECT_LE(state->analysed, kWriterBatch + 2);
    }
    EXPECT_EQ(shared.done.load(), 0u);
    EXPECT_EQ(shared.total.load(), kFiles);
    {
        std::lock_guard lock(shared.in_flight_mu);
        EXPECT_EQ(shared.in_flight.size(), kFiles);  // so the ticker never calls it idle
    }
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 0"),
              static_cast<std::int64_t>(kFiles));

    db::testing::exec(*db, "PRAGMA max_page_count = 1073741823");
    {
        std::unique_lock lock(rec->mu);
        ASSERT_TRUE(rec->changed.wait_for(lock, 20s, [&] {
            const auto progress =
                std::find_if(rec->events.rbegin(), rec->events.rend(),
                             [](const auto& e) { return e.first == "index-progress"; });
            return progress != rec->events.rend() && progress->second == kIdle;
        }));
    }
    {
        std::lock_guard lock(state->mu);
        EXPECT_EQ(state->analysed, kFiles);
    }
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 0"), 0);
    EXPECT_EQ(notices(), 1);
}

// New files found while the disk is full: their listing fails, and nothing else would
// look at them again. They are remembered, the progress goes on reading as scanning
// (never idle), the page hears once why; once there is space they are listed,
// analysed and indexing ends idle.
TEST(Indexer, FilesFoundWhileTheDiskIsFullAreListedOnceThereIsSpace) {
    test::TempDir tmp;
    constexpr int kFiles = 700;  // two listing batches, in two folders
    for (int i = 0; i < kFiles; ++i)
        tmp.write("Samples/" + std::string(i % 2 ? "A" : "B") + "/s" + std::to_string(i) + ".wav",
                  "not really audio");
    auto db = db::testing::open_test_library(tmp);
    const auto source_id = *db::add_source_row(*db, (tmp / "Samples").string());
    const auto pages = db::testing::count(*db, "PRAGMA page_count");
    db::testing::exec(*db, "PRAGMA max_page_count = " + std::to_string(pages));

    auto rec = std::make_shared<Record>();
    IndexerWork work = work_for(rec, 1);
    work.writer.space_retry = 20ms;  // the ticker's next tick
    auto started = start_indexer(db, recorder(rec), std::move(work));
    ASSERT_TRUE(started) << started.error().message;
    auto& shared = **started;
    ASSERT_TRUE(send_scan_message(shared, scan::Source{source_id}));

    const std::string notice = storage_full_notice_json();
    auto count_events = [&](const std::string& name, const std::string& payload) {
        std::lock_guard lock(rec->mu);
        return std::count(rec->events.begin(), rec->events.end(),
                          std::pair<std::string, std::string>{name, payload});
    };
    {
        std::unique_lock lock(rec->mu);
        ASSERT_TRUE(rec->changed.wait_for(lock, 10s, [&] {
            return std::count(rec->events.begin(), rec->events.end(),
                              std::pair<std::string, std::string>{"take-notice", notice})
                   > 0;
        }));
    }
    // Tries go on while the disk stays full; none lists a file, none reads idle.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples"), 0);
    EXPECT_TRUE(current_index_progress(shared).scanning);
    EXPECT_EQ(count_events("index-progress", kIdle), 0);

    db::testing::exec(*db, "PRAGMA max_page_count = 1073741823");
    {
        std::unique_lock lock(rec->mu);
        ASSERT_TRUE(rec->changed.wait_for(lock, 20s, [&] {
            const auto progress =
                std::find_if(rec->events.rbegin(), rec->events.rend(),
                             [](const auto& e) { return e.first == "index-progress"; });
            return rec->analysed.size() == kFiles && progress != rec->events.rend()
                   && progress->second == kIdle;
        })) << rec->analysed.size();
    }
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 2"), kFiles);
    EXPECT_EQ(count_events("take-notice", notice), 1);
    EXPECT_FALSE(listings_wait(shared));
}

TEST(Indexer, AnalyzeGuardedNamesTheException) {
    AnalysisJob job;
    job.id = 7;
    job.path = "/a/b.wav";
    const auto out = analyze_guarded(
        [](const AnalysisJob&) -> db::AnalysisOutcome { throw std::length_error("vector"); }, job);
    ASSERT_TRUE(std::holds_alternative<db::AnalysisFailed>(out.result));
    EXPECT_EQ(std::get<db::AnalysisFailed>(out.result).message,
              "Couldn't analyse this file: vector");
    EXPECT_EQ(out.id, 7);
    EXPECT_EQ(out.path, "/a/b.wav");
}

}  // namespace
}  // namespace vesk::indexer
