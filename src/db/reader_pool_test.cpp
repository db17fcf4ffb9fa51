#include "db/reader_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace vesk::db {
namespace {

using namespace std::chrono_literals;

Connection open_on(const test::TempDir& dir) {
    auto c = Connection::open(dir / "pool.db");
    EXPECT_TRUE(c) << c.error().message;
    return std::move(*c);
}

void wait_until_waiting(const ReaderPool& pool, std::size_t n) {
    while (pool.waiting() < n)
        std::this_thread::sleep_for(1ms);
}

// A read that finds every connection busy takes whichever comes free first, not one
// picked in advance; reads that wait are served in the order they asked.
TEST(ReaderPool, WaitingReadsTakeTheFirstConnectionGivenBackInTurn) {
    test::TempDir dir;
    ReaderPool pool(
        open_on(dir), [&]() -> base::Result<Connection> { return open_on(dir); }, 2);
    auto a = pool.lock();
    auto b = pool.lock();
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_NE(&*a, &*b);

    std::mutex mu;
    std::vector<int> served;
    std::vector<Connection*> got;
    auto read = [&](int who) {
        auto held = pool.lock();
        std::lock_guard lock(mu);
        served.push_back(who);
        got.push_back(&*held);
    };
    std::thread first(read, 1);
    wait_until_waiting(pool, 1);
    std::thread second(read, 2);
    wait_until_waiting(pool, 2);
    EXPECT_EQ(pool.size(), 2u);  // never more than the capacity

    Connection* const given_back = &*b;
    b.unlock();  // the second connection, while the first stays held
    // The first reader gives it back as it finishes: then the second has it.
    first.join();
    second.join();
    EXPECT_EQ(served, (std::vector<int>{1, 2}));
    EXPECT_EQ(got, (std::vector<Connection*>{given_back, given_back}));
    EXPECT_EQ(pool.waiting(), 0u);
}

// When a further connection cannot be opened, the read waits for an open one.
TEST(ReaderPool, FailingToOpenMoreWaitsForAnOpenConnection) {
    test::TempDir dir;
    std::atomic<int> tries{0};
    ReaderPool pool(
        open_on(dir),
        [&]() -> base::Result<Connection> {
            ++tries;
            return base::fail("no more connections");
        },
        4);
    auto held = pool.lock();
    auto waiting = std::async(std::launch::async, [&] {
        auto mine = pool.lock();
        return &*mine;
    });
    wait_until_waiting(pool, 1);
    EXPECT_EQ(tries.load(), 1);
    Connection* const only = &*held;
    held.unlock();
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), only);
    EXPECT_EQ(pool.size(), 1u);
}

// A moved lock gives its connection back once, from where it went.
TEST(ReaderPool, AMovedLockGivesItsConnectionBackOnce) {
    test::TempDir dir;
    ReaderPool pool(open_on(dir), {}, 1);
    std::vector<ConnectionLock> locks;
    locks.push_back(pool.lock());
    ConnectionLock moved = std::move(locks.front());
    locks.clear();  // the moved-from lock holds nothing
    auto waiting = std::async(std::launch::async, [&] { return pool.lock()->autocommit(); });
    wait_until_waiting(pool, 1);
    moved.unlock();
    moved.unlock();
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(pool.waiting(), 0u);
}

}  // namespace
}  // namespace vesk::db
