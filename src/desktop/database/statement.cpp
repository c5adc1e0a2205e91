/*
 * Wraps one SQLite prepared statement together with the connection handle it came from, and turns
 * SQLite return codes into Result values whose error text is the connection's latest message. A
 * caller binds numbered parameters starting at 1, then steps row by row or runs the statement to
 * the end with execute, then resets or rewinds it to run again. Reads check the column's storage
 * class before fetching, so a mismatch comes back as a described type error rather than a
 * converted value. The object alone owns the handle: moves pass it on and leave the source null,
 * and the destructor finalizes it.
 */
#include "desktop/database/statement.h"

#include <sqlite3.h>

#include <utility>

namespace selvane::desktop::sql {

// The moved-from object keeps null handles, so its destructor finalizes nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // The self-check keeps a self-move from finalizing the very handle it would then keep.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The message belongs to the connection, so it describes this statement's failure only when read
// right after the failing call.
std::string Statement::error() const { return sqlite3_errmsg(db_); }

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the view may go away
  // afterwards; the explicit size means no terminator is needed and embedded NULs are kept.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

Result<void> Statement::bind_unowned(int index, std::string_view value) {
  // SQLITE_STATIC tells SQLite not to copy, which is why the caller must keep the buffer alive and
  // unchanged.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any code other than ROW or DONE, such as a busy database or a constraint violation, becomes an
  // error carrying the connection's message.
  return std::unexpected(error());
}

Result<void> Statement::execute() {
  // Any rows the statement yields are discarded; the loop stops at the first error.
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Resetting alone keeps the old values, so clearing sets every parameter back to NULL, and a
  // parameter not bound again on the next run reads as NULL, not as the previous row's value.
  sqlite3_clear_bindings(stmt_);
}

void Statement::rewind() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Describes the current row only, so it is meaningful after step returned true; any unrecognised
// code maps to Null.
ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // A null name (for example an index outside the result) becomes an empty string, so type_error
  // can still build its message.
  return name != nullptr ? name : "";
}

std::string Statement::type_error(int index, const char* wanted) const {
  const char* found = "Null";
  switch (column_type(index)) {
    case ColumnType::Integer:
      found = "Integer";
      break;
    case ColumnType::Real:
      found = "Real";
      break;
    case ColumnType::Text:
      found = "Text";
      break;
    case ColumnType::Blob:
      found = "Blob";
      break;
    case ColumnType::Null:
      break;
  }
  // For a NULL at column 2 named radius read as an integer, this gives "Invalid column type Null
  // at index: 2, name: radius (expected Integer)".
  return "Invalid column type " + std::string(found) + " at index: " + std::to_string(index) +
         ", name: " + column_name(index) + " (expected " + wanted + ")";
}

Result<std::int64_t> Statement::get_int64(int index) const {
  // There is no coercion: a REAL 3.0 or a TEXT "3" fails here.
  if (column_type(index) != ColumnType::Integer) return std::unexpected(type_error(index, "Integer"));
  return sqlite3_column_int64(stmt_, index);
}

Result<double> Statement::get_double(int index) const {
  auto type = column_type(index);
  // An INTEGER value is accepted and converted, so 5 reads as 5.0.
  if (type != ColumnType::Real && type != ColumnType::Integer)
    return std::unexpected(type_error(index, "Real"));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Statement::get_text(int index) const {
  if (column_type(index) != ColumnType::Text) return std::unexpected(type_error(index, "Text"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length comes from column_bytes, so text holding NUL bytes is kept whole instead of being
  // cut at the first one.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Result<bool> Statement::get_bool(int index) const {
  auto value = get_int64(index);
  if (!value) return std::unexpected(value.error());
  // Any nonzero integer counts as true, so 2 reads as true, while a REAL or TEXT value fails.
  return *value != 0;
}

Result<std::optional<std::int64_t>> Statement::get_opt_int64(int index) const {
  // In the optional readers, NULL gives an empty optional rather than an error, but any other
  // wrong storage class still fails.
  if (column_type(index) == ColumnType::Null) return std::optional<std::int64_t>{};
  auto value = get_int64(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<std::optional<double>> Statement::get_opt_double(int index) const {
  if (column_type(index) == ColumnType::Null) return std::optional<double>{};
  auto value = get_double(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<double>(*value);
}

Result<std::optional<std::string>> Statement::get_opt_text(int index) const {
  if (column_type(index) == ColumnType::Null) return std::optional<std::string>{};
  auto value = get_text(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<bool>> Statement::get_opt_bool(int index) const {
  if (column_type(index) == ColumnType::Null) return std::optional<bool>{};
  auto value = get_bool(index);
  if (!value) return std::unexpected(value.error());
  return std::optional<bool>(*value);
}

}  // namespace selvane::desktop::sql
