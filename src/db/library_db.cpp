#include "db/library_db.hpp"

#include <chrono>
#include <thread>

#include <sqlite3.h>

#include "db/hit_rank.hpp"
#include "db/natsort.hpp"
#include "db/scale_fit.hpp"
#include "db/schema.hpp"

namespace vesk::db {

namespace {

// Switching a file to WAL needs an exclusive lock that SQLite does not wait for
// under the busy timeout, so a second program opening the same fresh file would
// fail with "database is locked"; retry for as long as the busy timeout.
base::Result<void> switch_to_wal(Connection& connection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto switched = connection.execute_batch("PRAGMA journal_mode = WAL");
        if (switched || sqlite3_errcode(connection.handle()) != SQLITE_BUSY
            || std::chrono::steady_clock::now() >= deadline)
            return switched;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

base::Result<void> configure_connection(Connection& connection) {
    // The busy timeout comes first: switching a fresh file to WAL already needs a
    // lock that a second program starting at the same moment may hold.
    if (sqlite3_busy_timeout(connection.handle(), 10'000) != SQLITE_OK)
        return base::fail(sqlite_error(connection.handle()));
    VESK_TRY(switch_to_wal(connection));
    VESK_TRY(connection.execute_batch("PRAGMA synchronous = NORMAL"));
    VESK_TRY(connection.execute_batch("PRAGMA foreign_keys = ON"));
    // 64 MiB of page cache per connection: full-text pages of a large library stay in
    // memory (a 100k-row text search drops from about 34 ms to 14 ms).
    VESK_TRY(connection.execute_batch("PRAGMA cache_size = -65536"));
    VESK_TRY(register_scale_fit(connection));
    VESK_TRY(register_hit_rank(connection));
    return register_natsort(connection);
}

base::Result<std::shared_ptr<Db>> open_library_db(const std::filesystem::path& path) {
    VESK_TRY_ASSIGN(Connection writer, Connection::open(path));
    VESK_TRY(configure_connection(writer));
    VESK_TRY(apply_schema(writer));
    auto open_reader = [path]() -> base::Result<Connection> {
        VESK_TRY_ASSIGN(Connection reader, Connection::open_read_only(path));
        VESK_TRY(configure_connection(reader));
        return reader;
    };
    VESK_TRY_ASSIGN(Connection reader, open_reader());
    return std::make_shared<Db>(std::move(writer), std::move(reader), open_reader);
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace vesk::db
