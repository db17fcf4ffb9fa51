#pragma once

// Shared by the sample edit, collection and folder command tests: a real indexer on the
// test library whose scan handler and analysis only record what they were asked to do.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/indexer_threads.hpp"
#include "test_support/library_state.hpp"

namespace vesk::commands::testing {

// Shared with the indexer's threads, which outlive the test.
struct IndexerRecord {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> scans;      // "source 1", "prune 1", "paths 1 /a/b"
    std::vector<std::int64_t> analysed;  // ids, in the order the worker took them
};

inline std::string scan_text(const indexer::ScanMsg& msg) {
    if (const auto* s = std::get_if<indexer::scan::Source>(&msg))
        return "source " + std::to_string(s->source_id);
    if (const auto* p = std::get_if<indexer::scan::Prune>(&msg))
        return "prune " + std::to_string(p->source_id);
    const auto& paths = std::get<indexer::scan::Paths>(msg);
    std::string text = "paths " + std::to_string(paths.source_id);
    for (const auto& path : paths.paths)
        text += " " + path.string();
    return text;
}

class EditFixture : public CommandFixture {
  protected:
    // Starts the indexer's threads on the test library and puts it into the state.
    // Analysis records the id and then never finishes, so no result is ever stored.
    void start_indexer() {
        indexer::IndexerWork work;
        work.workers = 1;
        work.analyze = [rec = record_](const indexer::AnalysisJob& job) -> db::AnalysisOutcome {
            std::unique_lock lock(rec->mu);
            rec->analysed.push_back(job.id);
            rec->changed.notify_all();
            for (;;)
                rec->changed.wait(lock);
        };
        work.handle_scan = [rec = record_](indexer::IndexerShared&, const indexer::ScanMsg& msg) {
            std::lock_guard lock(rec->mu);
            rec->scans.push_back(scan_text(msg));
        };
        auto started = indexer::start_indexer(
            db_, [](std::string_view, std::string_view) {}, std::move(work));
        ASSERT_TRUE(started) << started.error().message;
        state_->indexer = *started;
    }

    // The scan messages handled since the last call, once every queued one is.
    std::vector<std::string> scans() {
        using namespace std::chrono_literals;
        for (int i = 0; i < 1000 && state_->indexer->pending_scans->load() != 0; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(state_->indexer->pending_scans->load(), 0u);
        std::lock_guard lock(record_->mu);
        return std::exchange(record_->scans, {});
    }

    // The ids analysis was started for, once at least `n` are.
    std::vector<std::int64_t> analysed(std::size_t n) {
        using namespace std::chrono_literals;
        std::unique_lock lock(record_->mu);
        record_->changed.wait_for(lock, 5s, [&] { return record_->analysed.size() >= n; });
        return record_->analysed;
    }

    std::shared_ptr<IndexerRecord> record_ = std::make_shared<IndexerRecord>();
};

}  // namespace vesk::commands::testing
