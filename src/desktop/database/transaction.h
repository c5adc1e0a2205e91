#pragma once
// A write transaction that rolls back in its destructor unless committed. On a connection that is
// already inside a transaction it becomes a savepoint of that transaction, so operations that write in
// one transaction of their own can run inside a caller's larger one and still undo only their part.
#include <string>

#include "desktop/database/connection.h"

namespace selvane::desktop::sql {

class Transaction {
 public:
  // BEGIN IMMEDIATE on a connection in autocommit mode, otherwise SAVEPOINT. The write lock is taken
  // at once, waiting in the busy handler while another connection (another process) writes. A
  // transaction that read first and asked for the lock at its first write would not wait: SQLite
  // answers "database is locked" at once to a reader that wants to write while another writer holds
  // the lock, since waiting could not make its read snapshot current.
  static Result<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT (outermost) or RELEASE (savepoint). After a failed COMMIT the transaction is rolled back.
  Result<void> commit();
  // Undoes everything since begin; also done by the destructor.
  void rollback();

  bool is_savepoint() const { return !savepoint_.empty(); }

 private:
  Transaction(Connection* connection, std::string savepoint)
      : connection_(connection), savepoint_(std::move(savepoint)) {}
  Connection* connection_;
  std::string savepoint_;  // empty for an outermost transaction
  bool done_ = false;
};

}  // namespace selvane::desktop::sql
