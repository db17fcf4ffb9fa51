#pragma once

// The library handle: one writer connection and a small pool of read-only
// connections on the same file, each behind its own lock, and the library
// generation counter.
//
// Every database operation takes exactly one connection's lock for its whole run
// and no other database lock while holding it, so database locks are always
// innermost. The writer runs the schema, every change and every transaction; the
// readers run the stand-alone queries and, thanks to write-ahead logging, see the
// last committed state while the writer works.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/reader_pool.hpp"
#include "db/transaction.hpp"

namespace vesk::db {

struct Db {
    GuardedConnection writer;
    ReaderPool reader;
    // Raised by 1 after each successful call of the writers that change what the
    // similarity and sound-map caches are built from; starts at 1.
    std::atomic<std::uint64_t> generation{1};

    Db(Connection writer_connection, Connection reader_connection,
       ReaderPool::Opener open_reader = {})
        : writer(std::move(writer_connection)),
          reader(std::move(reader_connection), std::move(open_reader)) {}

    std::uint64_t current_generation() const { return generation.load(); }
    void raise_generation() { generation.fetch_add(1); }

    // Cuts every operation under way, on the writer and on every reader: each ends
    // with "interrupted" at its running or next statement, undone, and lets go of
    // its connection; operations that start afterwards run as usual. For a stop,
    // which must not wait for a long call.
    void cut_operations() {
        writer.cut_operation();
        reader.cut_reads();
    }
};

// Opens (creating when missing) the library file: writer, its settings and the
// schema (see schema.hpp), then the first read-only connection; further ones open
// when the pool needs them.
base::Result<std::shared_ptr<Db>> open_library_db(const std::filesystem::path& path);

// A 10 s busy timeout, WAL, synchronous NORMAL, foreign keys, a 64 MiB page cache,
// "scale_fit" and "NATSORT" (with natsort_key), in that order.
base::Result<void> configure_connection(Connection& connection);

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::int64_t unix_now();

// Runs `work` (returning a Result) inside "BEGIN DEFERRED" ... "COMMIT" on the
// writer connection. Any failure, including a failed COMMIT, and an exception are
// rolled back (the rollback's own failure is ignored); the first error is returned.
template <class F>
auto run_transaction(Connection& connection, F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto transaction = Transaction::begin(connection);
    if (!transaction)
        return R(tl::unexpected(std::move(transaction).error()));
    R result = work();
    if (!result)
        return result;
    if (auto committed = transaction->commit(); !committed)
        return R(tl::unexpected(std::move(committed).error()));
    return result;
}

}  // namespace vesk::db
