#pragma once

// A transaction on one connection that is undone on every way out of its scope that
// did not commit it: an error returned early or an exception. So a connection never
// goes back to its pool inside a transaction, where a read would pin the log (it
// could no longer be moved into the file) and a write would hold every other writer.

#include "base/result.hpp"
#include "db/connection.hpp"

namespace vesk::db {

class Transaction {
  public:
    // "BEGIN DEFERRED" on `connection`, which must outlive the transaction.
    static base::Result<Transaction> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    // "COMMIT"; when that fails the transaction is rolled back and the error returned.
    base::Result<void> commit();
    // Undoes it now (nothing once it has ended).
    void rollback();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;  // null once the transaction has ended
};

}  // namespace vesk::db
