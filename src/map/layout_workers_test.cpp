/*
 * Checks how items are divided, on which threads they run and what a failing chunk does to its
 * phase. The tests record thread ids or count finished chunks, so they observe the scheduling and
 * not only the results.
 */
#include "map/layout_workers.hpp"

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vesk::map {
namespace {

TEST(LayoutWorkers, ChunkRanges) {
    // ceil(1000 / 16) is 63, so chunk 15 starts at 945 and holds the remaining 55 items.
    EXPECT_EQ(chunk_range(1000, 16, 0), (std::pair<std::size_t, std::size_t>{0, 63}));
    EXPECT_EQ(chunk_range(1000, 16, 14), (std::pair<std::size_t, std::size_t>{882, 945}));
    EXPECT_EQ(chunk_range(1000, 16, 15), (std::pair<std::size_t, std::size_t>{945, 1000}));
    EXPECT_EQ(chunk_range(3, 4, 3), (std::pair<std::size_t, std::size_t>{3, 3}));  // empty
    const std::size_t w = layout_worker_count();
    EXPECT_GE(w, 1u);
    EXPECT_LE(w, 16u);
}

TEST(LayoutWorkers, SmallPhasesRunInlineLargeOnesOnWorkersInItemOrder) {
    LayoutWorkers workers(16);
    const auto caller = std::this_thread::get_id();
    std::mutex mu;
    std::set<std::thread::id> seen;
    auto phase = [&](std::size_t count) {
        seen.clear();
        return workers.run_layout_phase<std::size_t>(count, [&](std::size_t i) {
            // Items run on several threads at once, and std::set does not allow concurrent
            // inserts.
            std::lock_guard lock(mu);
            seen.insert(std::this_thread::get_id());
            return i * 3;
        });
    };
    auto small = phase(255);
    ASSERT_TRUE(small);
    EXPECT_EQ(seen, (std::set<std::thread::id>{caller}));
    auto large = phase(1000);
    ASSERT_TRUE(large);
    // Only more than one thread is required, since a pool thread may serve several chunks.
    EXPECT_GT(seen.size(), 1u);
    ASSERT_EQ(large->size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ((*large)[i], i * 3);

    LayoutWorkers single(1);
    seen.clear();
    auto inline_only = single.run_layout_phase<int>(5000, [&](std::size_t) {
        std::lock_guard lock(mu);
        seen.insert(std::this_thread::get_id());
        return 0;
    });
    ASSERT_TRUE(inline_only);
    EXPECT_EQ(seen, (std::set<std::thread::id>{caller}));
}

TEST(LayoutWorkers, AFailingWorkerFailsThePhaseAfterAllHaveFinished) {
    LayoutWorkers workers(4);
    std::atomic<int> done{0};
    // Four workers get 250 items each, so chunk 1 throws on the pool while the other three sleep.
    // Finding done at 3 straight after the return shows that run_chunks waited for them.
    auto r = workers.run_chunks(1000, [&](std::size_t begin, std::size_t) {
        if (begin == 250)
            throw std::runtime_error("boom");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++done;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "layout worker panicked");
    EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace vesk::map
