/*
 * Wraps SQLite connections, prepared statements and result rows so that failures come back as
 * results and handles are released by their owners. A connection opens through open_with, prepares
 * statements or takes them from its cache, and a statement is bound, stepped and read through a
 * Row. Connection and statements share a cut flag, which another thread can raise to end the work
 * in progress; it stays up until uncut() lowers it. Statements hold plain pointers to the database
 * handle and the flag, so they have to be gone before their connection is.
 */
#include "db/connection.hpp"

#include <algorithm>
#include <list>

#include <sqlite3.h>

#include "db/process_settings.hpp"

namespace vesk::db {

namespace {

constexpr const char* kMultipleStatements = "Multiple statements provided";
constexpr const char* kExecuteReturnedRows =
    "Execute returned results - did you mean to call query?";

// Decides whether the text after a prepared statement may be ignored. Extra semicolons count as
// blank, so "SELECT 1; ;" passes, but a comment after the semicolon does not.
bool only_blank(std::string_view rest) {
    return std::all_of(rest.begin(), rest.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'
               || c == ';';
    });
}

}  // namespace

// SQLite keeps only the message of the latest call on a connection, so this must run before any
// other call on it. A null handle is what SQLite leaves when it could not allocate one.
base::Error sqlite_error(sqlite3* db) {
    if (db == nullptr)
        return base::Error("out of memory");
    return base::Error(sqlite3_errmsg(db));
}

const char* column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::null:
            return "Null";
        case ColumnType::integer:
            return "Integer";
        case ColumnType::real:
            return "Real";
        case ColumnType::text:
            return "Text";
        case ColumnType::blob:
            return "Blob";
    }
    // Reached only by a value outside the enum.
    return "Null";
}

// ---- Row

int Row::column_count() const {
    return sqlite3_column_count(stmt_);
}

// Gives the type of the stored value, not the declared type of the column, so it can differ from
// row to row. The readers below ask for it before fetching, because a fetch as another type may
// convert the value and make its type unreliable.
ColumnType Row::type(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return ColumnType::integer;
        case SQLITE_FLOAT:
            return ColumnType::real;
        case SQLITE_TEXT:
            return ColumnType::text;
        case SQLITE_BLOB:
            return ColumnType::blob;
        default:
            return ColumnType::null;
    }
}

// Yields, for instance, "Invalid column type Text at index: 0, name: id".
base::Error Row::type_error(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return base::Error(std::string("Invalid column type ") + column_type_name(type(index))
                       + " at index: " + std::to_string(index)
                       + ", name: " + (name != nullptr ? name : ""));
}

Result<std::int64_t> Row::integer(int index) const {
    // Nothing is converted: a real 3.0 or the text "3" is an error, and so is NULL, for which
    // opt_integer exists.
    if (type(index) != ColumnType::integer)
        return base::fail(type_error(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> Row::opt_integer(int index) const {
    const ColumnType t = type(index);
    if (t == ColumnType::null)
        return std::optional<std::int64_t>();
    if (t != ColumnType::integer)
        return base::fail(type_error(index));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Row::real(int index) const {
    const ColumnType t = type(index);
    if (t == ColumnType::real)
        return sqlite3_column_double(stmt_, index);
    // SQLite may hold a whole number as an integer, so integers are accepted too. Beyond 2^53 the
    // conversion can round.
    if (t == ColumnType::integer)
        return static_cast<double>(sqlite3_column_int64(stmt_, index));
    return base::fail(type_error(index));
}

Result<std::optional<double>> Row::opt_real(int index) const {
    if (type(index) == ColumnType::null)
        return std::optional<double>();
    VESK_TRY_ASSIGN(const double v, real(index));
    return std::optional<double>(v);
}

Result<std::string> Row::text(int index) const {
    if (type(index) != ColumnType::text)
        return base::fail(type_error(index));
    // The text is fetched before its size, so that the byte count describes the UTF-8 form just
    // returned. Passing the length keeps any zero bytes inside the text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Row::opt_text(int index) const {
    if (type(index) == ColumnType::null)
        return std::optional<std::string>();
    VESK_TRY_ASSIGN(std::string v, text(index));
    return std::optional<std::string>(std::move(v));
}

// Returns a view into SQLite's own memory, valid only until the statement is stepped, reset or
// finalised. NULL and numbers give an empty span instead of an error, so a caller that must tell
// them from an empty value uses blob() or text().
std::span<const std::uint8_t> Row::bytes(int index) const {
    const ColumnType t = type(index);
    if (t != ColumnType::blob && t != ColumnType::text)
        return {};
    const void* p = t == ColumnType::blob
                        ? sqlite3_column_blob(stmt_, index)
                        : static_cast<const void*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    if (p == nullptr || n <= 0)
        return {};
    return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

Result<Blob> Row::blob(int index) const {
    if (type(index) != ColumnType::blob)
        return base::fail(type_error(index));
    const auto b = bytes(index);
    // Copied, so the result outlives the row.
    return Blob(b.begin(), b.end());
}

Result<std::optional<Blob>> Row::opt_blob(int index) const {
    if (type(index) == ColumnType::null)
        return std::optional<Blob>();
    VESK_TRY_ASSIGN(Blob v, blob(index));
    return std::optional<Blob>(std::move(v));
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cut_(std::exchange(other.cut_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalised before its handle is overwritten, or it would
        // leak. The exchanges leave the other object empty, so its destructor does not finalise
        // the same handle again.
        if (stmt_ != nullptr)
            sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cut_ = std::exchange(other.cut_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr)
        sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(stmt_);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}
// A reset keeps the bound values; only this call sets them back to NULL.
void Statement::clear_bindings() {
    sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::bind(std::span<const SqlValue> values) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(stmt_);
    const int needed = parameter_count();
    // The count must match exactly, because SQLite would quietly treat an unbound parameter as
    // NULL.
    if (values.size() != static_cast<std::size_t>(needed))
        return base::fail("Wrong number of parameters passed to query. Got "
                          + std::to_string(values.size()) + ", needed " + std::to_string(needed));
    int index = 0;
    for (const SqlValue& value : values) {
        // SQLite numbers parameters from 1, so the index goes up before its first use.
        ++index;
        int rc = SQLITE_OK;
        if (std::holds_alternative<SqlNull>(value)) {
            rc = sqlite3_bind_null(stmt_, index);
        } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt_, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the values may be
            // destroyed before the statement runs.
            rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if (const auto* b = std::get_if<Blob>(&value)) {
            // A zero-length blob must still bind as a blob, not as NULL.
            static const std::uint8_t kEmpty = 0;
            rc = sqlite3_bind_blob64(stmt_, index, b->empty() ? &kEmpty : b->data(), b->size(),
                                     SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            return base::fail(sqlite_error(db_));
    }
    return {};
}

// Returns true when a row is ready and false at the end. Any error, a cut included, leaves the
// statement reset.
Result<bool> Statement::step() {
    // A loop of short statements ends at its next one, which SQLite's interrupt
    // alone would miss.
    if (cut_ != nullptr && cut_->load(std::memory_order_relaxed)) {
        sqlite3_reset(stmt_);
        return base::fail(std::string(kInterrupted));
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message is taken before the reset, which is itself a call on this connection and could
    // replace it.
    base::Error error = sqlite_error(db_);
    sqlite3_reset(stmt_);
    return base::fail(std::move(error));
}

Result<std::int64_t> Statement::execute(std::span<const SqlValue> values) {
    VESK_TRY(bind(values));
    VESK_TRY_ASSIGN(const bool row, step());
    // Reset before the outcome is looked at, so that even a refused statement is not left open
    // holding its locks.
    sqlite3_reset(stmt_);
    if (row)
        return base::fail(kExecuteReturnedRows);
    // Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements, such as CREATE
    // TABLE, do not set the count, so after them it is still that of an earlier change.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

// ---- Statement cache

class StatementCache {
  public:
    explicit StatementCache(sqlite3* db) : db_(db) {}
    ~StatementCache() = default;  // statements finalise themselves

    // Removes and returns the statement prepared for `sql`, if any.
    std::optional<Statement> take(std::string_view sql) {
        // The text must match exactly, spacing included. Taking the entry out means a statement in
        // use cannot be handed out twice: a nested use of the same SQL finds nothing and prepares
        // its own.
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == sql) {
                Statement stmt = std::move(it->second);
                entries_.erase(it);
                return stmt;
            }
        }
        return std::nullopt;
    }

    // Two entries may have the same text after a nested use. What exceeds the capacity is dropped
    // from the back, the least recently returned first, and finalised by its destructor.
    void put(std::string sql, Statement stmt) {
        entries_.emplace_front(std::move(sql), std::move(stmt));
        while (entries_.size() > Connection::kCacheCapacity)
            entries_.pop_back();
    }

    sqlite3* db() const { return db_; }

  private:
    sqlite3* db_;
    std::list<std::pair<std::string, Statement>> entries_;  // most recently used first
};

// Brings the statement back to its cache in a neutral state: the reset ends its read, and clearing
// the bindings frees the copied values. The cache is a plain pointer, so this must happen before
// the connection closes.
CachedStatement::~CachedStatement() {
    if (cache_ != nullptr && stmt_) {
        stmt_.reset();
        stmt_.clear_bindings();
        cache_->put(std::move(sql_), std::move(stmt_));
    }
}

// ---- Connection

namespace {

// How many virtual-machine steps a statement runs between two looks at its
// connection's cut mark: a look costs a load, a thousand steps a few microseconds.
constexpr int kStepsPerLook = 1000;

// Ends the running statement with "interrupted" once its connection is cut. Not
// sqlite3_interrupt(): its mark stays up while any statement of the connection is
// open (the full-text index keeps one open inside a transaction), so the cut would
// outlast the operation and fail the next user's statements, the close's too.
int end_cut_statement(void* cut) {
    // A nonzero return makes SQLite end the running statement with an interrupt error.
    return static_cast<const std::atomic<bool>*>(cut)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

Connection::Connection(sqlite3* db)
    : db_(db),
      cache_(std::make_unique<StatementCache>(db)),
      cut_(std::make_unique<std::atomic<bool>>(false)) {
    // SQLite keeps the address of the flag. The flag lives on the heap, so that address, and the
    // copies held by statements, stay valid when the Connection object is moved.
    if (db_ != nullptr)
        sqlite3_progress_handler(db_, kStepsPerLook, end_cut_statement, cut_.get());
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      cut_(std::move(other.cut_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The old database closes while its flag still exists, since its progress handler points
        // at it.
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        cut_ = std::move(other.cut_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

// May be called twice; the second call finds nothing to do. It leaves no cache behind, so
// prepare_cached must not be called afterwards.
void Connection::close() {
    cache_.reset();  // finalise cached statements before the connection closes
    if (db_ != nullptr) {
        // If a statement is still open, this variant puts off the real closing until it is
        // finalised, where sqlite3_close would refuse.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

namespace {

Result<Connection> open_with(const std::filesystem::path& path, int flags) {
    // Before SQLite starts; a failure (it was started elsewhere) leaves it as it was.
    (void)apply_process_settings();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It carries the detailed
        // message, which is read first, and must then be closed. Without a handle only the general
        // text for the code is left.
        base::Error error = db != nullptr ? sqlite_error(db) : base::Error(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return base::fail(std::move(error));
    }
    // With extended codes off, calls return the primary codes, such as SQLITE_BUSY without its
    // variants.
    sqlite3_extended_result_codes(db, 0);
    return Connection::adopt(db);
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path) {
    // NOMUTEX leaves out SQLite's own locking, so two threads must not use the connection at once;
    // callers hold a lock around it. With URI set, a path starting with "file:" is read as a URI.
    return open_with(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
    // Without the create flag a missing file is an error.
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<void> Connection::execute_batch(std::string_view sql) {
    if (is_cut())
        return base::fail(std::string(kInterrupted));
    // sqlite3_exec needs a terminating zero, which a string_view does not promise. It stops at the
    // first failing statement, and those before it keep their effect unless the batch runs in a
    // transaction. Rows are discarded.
    std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // Copied before the original is freed, because SQLite allocated it.
        std::string error = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return base::fail(std::move(error));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (is_cut())
        return base::fail(std::string(kInterrupted));
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        return base::fail(sqlite_error(db_));
    // Wrapped at once, so that the early returns below finalise it.
    Statement result(db_, stmt, cut_.get());
    if (tail != nullptr) {
        // For "SELECT 1; SELECT 2" SQLite prepares the first statement and stops after 9
        // characters. The rest is not blank, so the call fails instead of silently skipping it.
        const auto used = static_cast<std::size_t>(tail - sql.data());
        if (used < sql.size() && !only_blank(sql.substr(used)))
            return base::fail(kMultipleStatements);
    }
    if (!result)  // only blanks or a comment: SQLite prepares nothing
        return base::fail("Query is empty");
    return result;
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
    // A cached statement skips the cut check in prepare(), but its first step() still makes one.
    if (auto stmt = cache_->take(sql))
        return CachedStatement(cache_.get(), std::string(sql), std::move(*stmt));
    VESK_TRY_ASSIGN(Statement stmt, prepare(sql));
    return CachedStatement(cache_.get(), std::string(sql), std::move(stmt));
}

Result<std::int64_t> Connection::execute_cached(std::string_view sql,
                                                std::span<const SqlValue> values) {
    VESK_TRY_ASSIGN(CachedStatement stmt, prepare_cached(sql));
    // The statement returns to the cache when this function ends, also when running it failed.
    return stmt->execute(values);
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::span<const SqlValue> values) {
    VESK_TRY_ASSIGN(Statement stmt, prepare(sql));
    return stmt.execute(values);
}

void Connection::rollback() {
    // Autocommit is off only inside a transaction. SQLite ends some transactions itself after an
    // error, and a ROLLBACK would then fail for want of one. It goes straight to SQLite because
    // execute_batch refuses to run on a cut connection.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0)
        (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// May be called from another thread while a statement runs. Relaxed order is enough, as the flag
// guards no other data. A moved-from connection has no flag, hence the check.
void Connection::cut() {
    if (cut_)
        cut_->store(true, std::memory_order_relaxed);
}

// Until this is called, each prepare, step and batch on the connection fails as interrupted.
void Connection::uncut() {
    if (cut_)
        cut_->store(false, std::memory_order_relaxed);
}

// Belongs to this connection and changes with its next insert; 0 if it has not inserted anything
// yet.
std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}
// True when no transaction is open.
bool Connection::autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}

}  // namespace vesk::db
