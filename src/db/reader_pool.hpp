#pragma once

// The read connections of the library: a few read-only connections on the same
// file, so that the page's queries, the indexer's reads and the commands never wait
// for each other (write-ahead logging lets each one read the last committed state
// while the writer works). A read waits only when every connection is busy, and then
// takes the first one to come free, in the order the reads asked.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"

namespace vesk::db {

class ReaderPool;
class GuardedConnection;

// A connection held for one operation; it is given back when this object goes (or
// at unlock()), by whichever thread has it then.
class ConnectionLock {
  public:
    ConnectionLock(GuardedConnection& guarded, Connection& connection)
        : guarded_(&guarded), connection_(&connection) {}
    ConnectionLock(ReaderPool& pool, std::size_t slot, Connection& connection)
        : pool_(&pool), slot_(slot), connection_(&connection) {}
    ConnectionLock(ConnectionLock&& other) noexcept;
    ConnectionLock& operator=(ConnectionLock&& other) noexcept;
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;
    ~ConnectionLock() { unlock(); }

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }
    void unlock();

  private:
    GuardedConnection* guarded_ = nullptr;  // the guarded connection it goes back to
    ReaderPool* pool_ = nullptr;            // or the pool
    std::size_t slot_ = 0;
    Connection* connection_;
};

// One connection for one operation at a time (the writer, the background reader).
class GuardedConnection {
  public:
    explicit GuardedConnection(Connection connection) : connection_(std::move(connection)) {}

    // Waits for the connection; once it is closed, for good.
    ConnectionLock lock();
    bool in_use() const;

    // Cuts the operation that holds the connection now (Connection::cut); the next
    // one runs as usual.
    void cut_operation();

    // For the close: from now on no operation gets the connection (those that ask
    // wait for good), and the one under way is cut.
    void close();
    // After close(): the connection, once the operation under way has let go of it
    // (for good when it never does). It is never given back.
    Connection& wait_closed();

  private:
    friend class ConnectionLock;
    void give_back();

    mutable std::mutex mu_;  // guards the flags below
    std::condition_variable changed_;
    bool in_use_ = false;
    bool closed_ = false;
    Connection connection_;  // used by whoever holds it, without mu_
};

class ReaderPool {
  public:
    using Opener = std::function<base::Result<Connection>()>;

    // One connection per processor, at least 2 and at most 8: the reads are short and
    // run on the processor, so more connections than processors only wait for them.
    static std::size_t default_capacity();

    // Starts with `first`; `open_more` makes further connections when every open
    // one is busy, up to `capacity` (at least 1).
    ReaderPool(Connection first, Opener open_more, std::size_t capacity = default_capacity());
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // A free connection; a new one when all are busy and there is room; otherwise
    // (or when opening fails) the first one given back after the reads that waited
    // before this one.
    ConnectionLock lock();

    // The indexer's reads: a connection beside the pool, opened on first use, so that
    // page queries keeping every pooled connection busy do not hold analysis up. Without
    // an opener (or when opening fails) the pool's own lock().
    ConnectionLock lock_background();

    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }
    // Reads waiting for a connection.
    std::size_t waiting() const;
    // Connections held by reads now (the background one not counted).
    std::size_t in_use() const;

    // Cuts the reads under way (Connection::cut), the background one's too; reads
    // that start afterwards run as usual.
    void cut_reads();

    // For the close: from now on no read gets a connection (those that ask wait for
    // good), and the reads under way are cut, the background one's too.
    void close();
    // After close(): hands each open connection to `take` as its read lets go of it,
    // the background one too, and returns once all were; none is opened, none given
    // back. Waits for good for a read that never ends.
    void wait_closed(const std::function<void(Connection&)>& take);

  private:
    friend class ConnectionLock;
    struct Waiter {
        std::condition_variable ready;
        std::optional<std::size_t> slot;  // set when a connection is handed over
    };
    void give_back(std::size_t slot);
    bool closed() const;
    GuardedConnection* background();
    void cut_in_use();  // under mu_

    const std::size_t capacity_;
    Opener open_more_;
    mutable std::mutex mu_;                           // guards everything below
    std::vector<std::unique_ptr<Connection>> slots_;  // the open connections
    std::vector<std::size_t> free_;                   // slots not in use
    std::deque<Waiter*> waiters_;                     // reads waiting, oldest first
    std::size_t opening_ = 0;                         // connections being opened
    bool closed_ = false;
    std::condition_variable freed_;  // while closed: a connection came back
    std::mutex background_mu_;       // guards making background_
    std::unique_ptr<GuardedConnection> background_;
};

}  // namespace vesk::db
