#pragma once

// A thin layer over one SQLite connection: statements that refuse a second
// statement in their text, positional binding with a count check, typed column
// reads that fail with the layer's own texts, changes versus queries, and a small
// cache of prepared statements. Nothing here locks: the `Db` handle serialises use
// of each connection. The one call from another thread is cut(), which stops what
// the connection runs for its current user.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "db/sql_value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::db {

using base::Result;

// The stored value's class, named as the column-type error names it.
enum class ColumnType { null, integer, real, text, blob };
const char* column_type_name(ColumnType type);

// One result row of a stepped statement; valid until the statement steps again.
class Row {
  public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    ColumnType type(int index) const;
    bool is_null(int index) const { return type(index) == ColumnType::null; }

    // Each read accepts the declared class only (a real also accepts an integer);
    // anything else, or NULL where a value is required, is an error naming the
    // column: "Invalid column type {type} at index: {index}, name: {name}".
    Result<std::int64_t> integer(int index) const;
    Result<std::optional<std::int64_t>> opt_integer(int index) const;
    Result<double> real(int index) const;
    Result<std::optional<double>> opt_real(int index) const;
    Result<std::string> text(int index) const;
    Result<std::optional<std::string>> opt_text(int index) const;
    Result<Blob> blob(int index) const;
    Result<std::optional<Blob>> opt_blob(int index) const;

    // The raw bytes of a blob or text column without copying (empty for others).
    std::span<const std::uint8_t> bytes(int index) const;

    base::Error type_error(int index) const;

  private:
    sqlite3_stmt* stmt_;
};

class Statement {
  public:
    Statement() = default;
    // `cut` (when given) is the connection's mark: while it is set, step() refuses.
    Statement(sqlite3* db, sqlite3_stmt* stmt, const std::atomic<bool>* cut = nullptr)
        : db_(db), stmt_(stmt), cut_(cut) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;

    // Resets the statement and binds `values` to parameters 1..n; the count must
    // equal the statement's parameter count.
    Result<void> bind(std::span<const SqlValue> values);
    Result<void> bind(std::initializer_list<SqlValue> values) {
        return bind(std::span<const SqlValue>(values.begin(), values.size()));
    }

    // Steps once: true when a row is ready (read it with row()), false when done.
    Result<bool> step();
    Row row() const { return Row(stmt_); }
    void reset();
    void clear_bindings();

    // Binds and runs a change; a statement that answers rows is an error. Returns
    // the number of rows changed.
    Result<std::int64_t> execute(std::span<const SqlValue> values = {});
    Result<std::int64_t> execute(std::initializer_list<SqlValue> values) {
        return execute(std::span<const SqlValue>(values.begin(), values.size()));
    }

    // Binds, steps through every row and hands it to `read` (Row -> Result<T>);
    // stops at the first row that fails.
    template <class F>
    auto query(std::span<const SqlValue> values, F&& read)
        -> Result<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
        using T = typename std::invoke_result_t<F&, const Row&>::value_type;
        VESK_TRY(bind(values));
        std::vector<T> rows;
        for (;;) {
            VESK_TRY_ASSIGN(const bool more, step());
            if (!more)
                break;
            VESK_TRY_ASSIGN(T value, read(row()));
            rows.push_back(std::move(value));
        }
        reset();
        return rows;
    }

    // The first row, or none.
    template <class F>
    auto query_optional(std::span<const SqlValue> values, F&& read)
        -> Result<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>> {
        using T = typename std::invoke_result_t<F&, const Row&>::value_type;
        VESK_TRY(bind(values));
        VESK_TRY_ASSIGN(const bool found, step());
        std::optional<T> result;
        if (found) {
            VESK_TRY_ASSIGN(T value, read(row()));
            result = std::move(value);
        }
        reset();
        return result;
    }

    // The first row; no row is the error "Query returned no rows".
    template <class F>
    auto query_row(std::span<const SqlValue> values, F&& read)
        -> Result<typename std::invoke_result_t<F&, const Row&>::value_type> {
        VESK_TRY_ASSIGN(auto found, query_optional(values, std::forward<F>(read)));
        if (!found)
            return base::fail(std::string(kNoRows));
        return std::move(*found);
    }

    static constexpr std::string_view kNoRows = "Query returned no rows";

    sqlite3_stmt* handle() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    const std::atomic<bool>* cut_ = nullptr;
};

class StatementCache;

// A statement on loan from a connection's cache; it goes back, reset and with its
// bindings cleared, when this object goes.
class CachedStatement {
  public:
    CachedStatement(StatementCache* cache, std::string sql, Statement stmt)
        : cache_(cache), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
    CachedStatement(CachedStatement&&) noexcept = default;
    CachedStatement& operator=(CachedStatement&&) = delete;
    CachedStatement(const CachedStatement&) = delete;
    ~CachedStatement();

    Statement& operator*() { return stmt_; }
    Statement* operator->() { return &stmt_; }

  private:
    StatementCache* cache_;
    std::string sql_;
    Statement stmt_;
};

class Connection {
  public:
    // Read-write, created when missing, URI names allowed, no SQLite mutex.
    static Result<Connection> open(const std::filesystem::path& path);
    // Read-only on an existing file, URI names allowed, no SQLite mutex.
    static Result<Connection> open_read_only(const std::filesystem::path& path);

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of `sql`, ignoring any rows they answer.
    Result<void> execute_batch(std::string_view sql);

    // Ends the open transaction, if any, undoing it; also on a cut connection, so
    // that a cut operation leaves nothing half done. Its own failure is ignored.
    void rollback();

    // Prepares exactly one statement ("Multiple statements provided" otherwise).
    Result<Statement> prepare(std::string_view sql);

    // Takes a prepared statement from the cache (at most 16 kept, least recently
    // used dropped first), preparing it on first use.
    Result<CachedStatement> prepare_cached(std::string_view sql);

    // One-shot forms: prepared here and finalised before they return.
    Result<std::int64_t> execute(std::string_view sql, std::span<const SqlValue> values = {});
    Result<std::int64_t> execute(std::string_view sql, std::initializer_list<SqlValue> values) {
        return execute(sql, std::span<const SqlValue>(values.begin(), values.size()));
    }
    template <class F>
    auto query(std::string_view sql, std::span<const SqlValue> values, F&& read) {
        using R = decltype(std::declval<Statement&>().query(values, read));
        auto stmt = prepare(sql);
        if (!stmt)
            return R(tl::unexpected(std::move(stmt).error()));
        return stmt->query(values, std::forward<F>(read));
    }
    template <class F>
    auto query_row(std::string_view sql, std::span<const SqlValue> values, F&& read) {
        using R = decltype(std::declval<Statement&>().query_row(values, read));
        auto stmt = prepare(sql);
        if (!stmt)
            return R(tl::unexpected(std::move(stmt).error()));
        return stmt->query_row(values, std::forward<F>(read));
    }
    template <class F>
    auto query_optional(std::string_view sql, std::span<const SqlValue> values, F&& read) {
        using R = decltype(std::declval<Statement&>().query_optional(values, read));
        auto stmt = prepare(sql);
        if (!stmt)
            return R(tl::unexpected(std::move(stmt).error()));
        return stmt->query_optional(values, std::forward<F>(read));
    }

    // The one-shot forms with a statement from the cache, for statements a connection
    // runs again and again (those of the page's searches): preparing one costs as much
    // as running it on a small library.
    Result<std::int64_t> execute_cached(std::string_view sql,
                                        std::span<const SqlValue> values = {});
    template <class F>
    auto query_cached(std::string_view sql, std::span<const SqlValue> values, F&& read) {
        using R = decltype(std::declval<Statement&>().query(values, read));
        auto stmt = prepare_cached(sql);
        if (!stmt)
            return R(tl::unexpected(std::move(stmt).error()));
        return (*stmt)->query(values, std::forward<F>(read));
    }
    template <class F>
    auto query_row_cached(std::string_view sql, std::span<const SqlValue> values, F&& read) {
        using R = decltype(std::declval<Statement&>().query_row(values, read));
        auto stmt = prepare_cached(sql);
        if (!stmt)
            return R(tl::unexpected(std::move(stmt).error()));
        return (*stmt)->query_row(values, std::forward<F>(read));
    }

    // Stops the operation under way, from any thread: the running statement ends with
    // "interrupted" (SQLite's own text) within a few microseconds and every statement
    // after it fails the same way before it starts, until uncut().
    void cut();
    // From the connection's user, once the cut operation has let go of it.
    void uncut();

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    // Where the connection is outside any transaction (autocommit on).
    bool autocommit() const;

    sqlite3* handle() const { return db_; }
    // Takes ownership of an open SQLite handle.
    static Connection adopt(sqlite3* db) { return Connection(db); }
    static constexpr std::size_t kCacheCapacity = 16;

  private:
    explicit Connection(sqlite3* db);
    void close();
    bool is_cut() const { return cut_ && cut_->load(std::memory_order_relaxed); }

    sqlite3* db_ = nullptr;
    std::unique_ptr<StatementCache> cache_;
    // On the heap, where the connection's statements find it after a move.
    std::unique_ptr<std::atomic<bool>> cut_;
};

// What a statement of a cut connection answers: SQLite's text for an interrupt.
inline constexpr std::string_view kInterrupted = "interrupted";

// The error of SQLite's last failure on `db`, with its own message.
base::Error sqlite_error(sqlite3* db);

}  // namespace vesk::db
