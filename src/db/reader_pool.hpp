#pragma once

// The read connections of the library: a few read-only connections on the same
// file, each behind its own lock, so that the page's queries, the indexer's reads
// and the commands never wait for each other (write-ahead logging lets each one
// read the last committed state while the writer works).

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "db/connection.hpp"

namespace vesk::db {

// A connection held under its lock; the lock goes with this object.
class ConnectionLock {
  public:
    ConnectionLock(std::mutex& mutex, Connection& connection)
        : lock_(mutex), connection_(&connection) {}
    ConnectionLock(std::unique_lock<std::mutex> held, Connection& connection)
        : lock_(std::move(held)), connection_(&connection) {}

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
    std::optional<ConnectionLock> try_lock();

  private:
    std::mutex mutex_;  // guards connection_
    Connection connection_;
};

class ReaderPool {
  public:
    static constexpr std::size_t kCapacity = 4;
    using Opener = std::function<base::Result<Connection>()>;

    // Starts with `first`; `open_more` makes further connections when every open
    // one is busy, up to kCapacity.
    ReaderPool(Connection first, Opener open_more);

    // A free connection; a new one when all are busy and there is room; otherwise
    // (or when opening fails) waits for one of them in turn.
    ConnectionLock lock();

    // The indexer's reads: a connection beside the pool, opened on first use, so that
    // page queries keeping every pooled connection busy do not hold analysis up. Without
    // an opener (or when opening fails) the pool's own lock().
    ConnectionLock lock_background();

    std::size_t size() const { return count_.load(std::memory_order_acquire); }

  private:
    std::array<std::unique_ptr<GuardedConnection>, kCapacity> slots_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> next_{0};
    std::mutex grow_;  // guards growing the pool and making background_
    std::unique_ptr<GuardedConnection> background_;
    Opener open_more_;
};

}  // namespace vesk::db
