#pragma once

// The library handle: one writer and one reader connection on the same file, each
// behind its own lock, and the library generation counter.
//
// Every database operation takes exactly one of the two locks for its whole run
// and no other lock while holding it, so database locks are always innermost.
// The writer runs the schema, every change and every transaction; the reader runs
// the stand-alone queries and, thanks to write-ahead logging, sees the last
// committed state while the writer works.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "db/connection.hpp"

namespace vesk::db {

// A connection held under its lock; the lock goes with this object.
class ConnectionLock {
  public:
    ConnectionLock(std::mutex& mutex, Connection& connection)
        : lock_(mutex), connection_(&connection) {}

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }
    void unlock() { lock_.unlock(); }

  private:
    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
};

class GuardedConnection {
  public:
    explicit GuardedConnection(Connection connection) : connection_(std::move(connection)) {}

    ConnectionLock lock() { return ConnectionLock(mutex_, connection_); }

  private:
    std::mutex mutex_;  // guards connection_
    Connection connection_;
};

struct Db {
    GuardedConnection writer;
    GuardedConnection reader;
    // Raised by 1 after each successful call of the writers that change what the
    // similarity and sound-map caches are built from; starts at 1.
    std::atomic<std::uint64_t> generation{1};

    Db(Connection writer_connection, Connection reader_connection)
        : writer(std::move(writer_connection)), reader(std::move(reader_connection)) {}

    std::uint64_t current_generation() const { return generation.load(); }
    void raise_generation() { generation.fetch_add(1); }
};

// Opens (creating when missing) the library file: writer, its settings, the schema,
// the column additions and the statements run at every open, then the reader.
base::Result<std::shared_ptr<Db>> open_library_db(const std::filesystem::path& path);

// WAL, synchronous NORMAL, foreign keys, a 64 MiB page cache, a 10 s busy timeout,
// "scale_fit" and "NATSORT", in that order.
base::Result<void> configure_connection(Connection& connection);

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::int64_t unix_now();

// Runs `work` (returning a Result) inside "BEGIN DEFERRED" ... "COMMIT" on the
// writer connection. Any failure, including a failed COMMIT, is rolled back with
// "ROLLBACK" (whose own failure is ignored) and the first error is returned.
template <class F>
auto run_transaction(Connection& connection, F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
        return R(tl::unexpected(std::move(begun).error()));
    R result = work();
    if (!result) {
        (void)connection.execute_batch("ROLLBACK");
        return result;
    }
    if (auto committed = connection.execute_batch("COMMIT"); !committed) {
        (void)connection.execute_batch("ROLLBACK");
        return R(tl::unexpected(std::move(committed).error()));
    }
    return result;
}

}  // namespace vesk::db
