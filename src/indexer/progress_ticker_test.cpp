#include "indexer/progress_ticker.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/worker_count.hpp"

namespace vesk::indexer {
namespace {

// Records every event the indexer emits, in order.
struct RecordingEmitter {
    std::vector<std::pair<std::string, std::string>> events;
    EventEmitter emitter() {
        return [this](std::string_view name, std::string_view payload) {
            events.emplace_back(name, payload);
        };
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.first == name;
        return n;
    }
};

TEST(Ticker, ProgressOnlyAfterAChangeAndIdleResetsToZero) {
    IndexerShared shared;
    RecordingEmitter rec;
    const auto emit = rec.emitter();
    std::uint64_t tick = 0;

    ticker_tick(shared, tick, emit, {});
    EXPECT_TRUE(rec.events.empty());

    shared.found = 3;
    shared.total = 3;
    shared.done = 1;
    shared.in_flight[1] = {};
    shared.progress_dirty = true;
    ticker_tick(shared, tick, emit, {});
    ticker_tick(shared, tick, emit, {});
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].first, "index-progress");
    EXPECT_EQ(rec.events[0].second,
              R"({"done":1,"found":3,"refreshing":false,"scanning":false,"total":3,"watching":0})");

    // The last job stored and nothing else waiting: one record of all zeros.
    shared.in_flight.clear();
    shared.done = 3;
    ticker_tick(shared, tick, emit, {});
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].second,
              R"({"done":0,"found":0,"refreshing":false,"scanning":false,"total":0,"watching":0})");

    // A pending scan message holds the reset back.
    shared.total = 2;
    shared.pending_scans->store(1);
    ticker_tick(shared, tick, emit, {});
    EXPECT_EQ(shared.total.load(), 2u);
}

TEST(Ticker, LibraryChangedAtMostOnceASecondUnlessAPriorityResultLanded) {
    IndexerShared shared;
    RecordingEmitter rec;
    const auto emit = rec.emitter();
    std::uint64_t tick = 0;
    int online_checks = 0;
    const std::function<void()> check = [&] {
        ++online_checks;
    };

    shared.library_dirty = true;
    for (int i = 0; i < 3; ++i)
        ticker_tick(shared, tick, emit, check);
    EXPECT_EQ(rec.count("library-changed"), 0u);
    ticker_tick(shared, tick, emit, check);  // the 4th tick
    EXPECT_EQ(rec.count("library-changed"), 1u);
    EXPECT_EQ(rec.events.back().second, "null");

    shared.library_dirty = true;
    shared.priority_landed = true;
    ticker_tick(shared, tick, emit, check);  // 5th: at once
    EXPECT_EQ(rec.count("library-changed"), 2u);

    for (int i = 5; i < 160; ++i)
        ticker_tick(shared, tick, emit, check);
    EXPECT_EQ(online_checks, 2);                  // ticks 80 and 160
    EXPECT_EQ(rec.count("library-changed"), 2u);  // nothing changed meanwhile
}

// A scan asked for, or one whose walk has ended but whose files' analysis is not yet
// queued, is still scanning: the page never reads "done" with listed files unanalysed.
TEST(Progress, ScanningFromTheAskUntilTheAnalysisIsQueued) {
    IndexerShared shared;
    EXPECT_FALSE(current_index_progress(shared).scanning);
    shared.pending_scans->store(1);  // asked for, not started, or walked and not queued
    EXPECT_TRUE(current_index_progress(shared).scanning);
    shared.scanning = 1;  // walking
    EXPECT_TRUE(current_index_progress(shared).scanning);
    shared.scanning = 0;
    shared.pending_scans->store(0);
    EXPECT_FALSE(current_index_progress(shared).scanning);
}

TEST(Progress, RefreshingOnlyWhileAllWorkLeftIsReanalysis) {
    IndexerShared shared;
    shared.total = 13;
    shared.refresh = 10;  // 3 new files and 10 re-analyses queued
    EXPECT_FALSE(current_index_progress(shared).refreshing);
    shared.done = 2;
    EXPECT_FALSE(current_index_progress(shared).refreshing);
    shared.done = 3;
    EXPECT_TRUE(current_index_progress(shared).refreshing);
    shared.done = 20;  // more done than queued: nothing left
    EXPECT_TRUE(current_index_progress(shared).refreshing);
    shared.refresh = 0;
    EXPECT_FALSE(current_index_progress(shared).refreshing);
}

TEST(WorkerCount, HalfTheProcessorsWithinOneToSix) {
    const std::vector<std::pair<std::optional<unsigned>, unsigned>> cases = {
        {1u, 1},  {3u, 1},  {4u, 2},  {5u, 2},          {8u, 4},
        {11u, 5}, {12u, 6}, {16u, 6}, {std::nullopt, 2}};
    for (const auto& [processors, workers] : cases)
        EXPECT_EQ(analysis_worker_count(processors), workers) << processors.value_or(0);
    EXPECT_GE(available_parallelism().value_or(1), 1u);
}

}  // namespace
}  // namespace vesk::indexer
