/*
 * Drives the elastic pool with real threads through growth, queueing at the cap, draining on
 * destruction, results and exceptions in futures, and shrinking when idle. Tasks that must keep a
 * worker busy wait on a shared future until the test fulfils its promise. What depends on thread
 * timing is polled with a bound or checked as a limit; exact counts are read once the pool is
 * gone.
 */
#include "base/thread_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// A limit for hangs, not an expected duration: a wait ends as soon as its condition holds.
constexpr auto kBound = 10s;

// Polls a condition that another thread makes true, up to a real-time bound.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ElasticPool, NinthTaskRunsWhileEightBlock) {
    ElasticPool pool("vesk-test", 16);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(pool.submit([&started, released] {
                            ++started;
                            released.wait();
                        })
                        .has_value());
    // Eight workers are held until `release`, which is set only at the end, so this task can
    // finish early only on a ninth thread.
    auto ninth = pool.submit_with_result([] { return 9; });
    ASSERT_TRUE(ninth.has_value());
    EXPECT_EQ(ninth->wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(ninth->get(), 9);
    EXPECT_TRUE(eventually([&] { return started.load() == 8; }));
    // The ninth worker has finished its task but waits out the default idle time of 10 s, so it
    // still counts.
    EXPECT_GE(pool.thread_count(), 9u);
    release.set_value();
}

TEST(ElasticPool, AtTheCapTasksQueueAndDestructionDrainsThem) {
    std::atomic<int> done{0};
    {
        ElasticPool pool("vesk-test", 2);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(pool.submit([&done] { ++done; }).has_value());
        EXPECT_LE(pool.thread_count(), 2u);
    }
    // The destructor returns once the queue has been run and the workers have left, so the count
    // is final without polling.
    EXPECT_EQ(done.load(), 200);
}

TEST(ElasticPool, ResultsAndExceptionsReachTheFuture) {
    ElasticPool pool("vesk-test", 2);
    // The unique_ptr makes this lambda move-only, so the line compiles only while the pool never
    // copies a callable.
    auto value = pool.submit_with_result([p = std::make_unique<int>(4)] { return *p * 2; });
    // The packaged_task catches this and stores it in the future, so the worker's own handler sees
    // nothing; the plain task further down does reach that handler.
    auto thrown = pool.submit_with_result([]() -> int { throw std::runtime_error("no"); });
    ASSERT_TRUE(value && thrown);
    EXPECT_EQ(value->get(), 8);
    EXPECT_THROW(thrown->get(), std::runtime_error);
    // A plain task that throws leaves its worker able to run more.
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("ignored"); }).has_value());
    auto after = pool.submit_with_result([] { return 1; });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->get(), 1);
}

TEST(ElasticPool, IdleWorkersExitDownToTheMinimum) {
    // Three blocked tasks need three workers. After the release two of them time out; the last
    // stays, because it leaves only while the count is above the minimum of 1.
    ElasticPool pool("vesk-test", 8, 20ms, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(*pool.submit_with_result([released] { released.wait(); }));
    EXPECT_EQ(pool.thread_count(), 3u);
    release.set_value();
    for (auto& t : tasks)
        t.get();
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
    // The pool still works after shrinking, and grows again.
    auto again = pool.submit_with_result([] { return 2; });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), 2);
}

TEST(ElasticPool, TasksMaySubmitMoreTasks) {
    std::atomic<int> done{0};
    {
        ElasticPool pool("vesk-test", 3);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(pool.submit([&pool, &done] {
                                // The pool may already be in its destructor here. This worker
                                // looks at the queue again after its task, so the nested one still
                                // runs: 10 outer and 10 inner make 20.
                                ++done;
                                (void)pool.submit([&done] { ++done; });
                            })
                            .has_value());
    }
    EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace vesk::base
