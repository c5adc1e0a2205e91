#include "desktop/database/transaction.h"

#include <utility>

namespace selvane::desktop::sql {

Result<Transaction> Transaction::begin(Connection& connection) {
  if (connection.is_autocommit()) {
    if (auto r = connection.execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    return Transaction(&connection, "");
  }
  std::string name = connection.next_savepoint_name();
  if (auto r = connection.execute_batch("SAVEPOINT " + name); !r) return std::unexpected(r.error());
  return Transaction(&connection, std::move(name));
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), savepoint_(std::move(other.savepoint_)), done_(other.done_) {
  other.done_ = true;
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (done_) return {};
  auto result = connection_->execute_batch(savepoint_.empty() ? "COMMIT" : "RELEASE " + savepoint_);
  if (!result) {
    // A failed COMMIT (a deferred foreign key, a busy file) leaves the transaction open: end it.
    rollback();
    return result;
  }
  done_ = true;
  return {};
}

void Transaction::rollback() {
  if (done_) return;
  done_ = true;
  if (savepoint_.empty()) {
    if (!connection_->is_autocommit()) (void)connection_->execute_batch("ROLLBACK");
  } else {
    // ROLLBACK TO keeps the savepoint on the stack; RELEASE removes it with nothing left in it.
    (void)connection_->execute_batch("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
  }
}

}  // namespace selvane::desktop::sql
