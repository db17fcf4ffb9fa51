/*
 * The non-null connection pointer stands for the open transaction; moving, committing and rolling
 * back each take it out with an exchange, so only one holder ends it, and once.
 */
#include "db/transaction.hpp"

#include <utility>

namespace vesk::db {

// Both statements come from the connection's cache: the page's reads run one
// transaction each.
base::Result<Transaction> Transaction::begin(Connection& connection) {
    VESK_TRY(connection.execute_cached("BEGIN DEFERRED"));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

base::Result<void> Transaction::commit() {
    // Cleared before COMMIT runs, so the destructor has nothing left to roll back; a repeated
    // commit() finds null and succeeds.
    Connection* connection = std::exchange(connection_, nullptr);
    if (connection == nullptr)
        return {};
    if (auto committed = connection->execute_cached("COMMIT"); !committed) {
        connection->rollback();
        return tl::unexpected(std::move(committed).error());
    }
    return {};
}

void Transaction::rollback() {
    if (Connection* connection = std::exchange(connection_, nullptr))
        connection->rollback();
}

}  // namespace vesk::db
