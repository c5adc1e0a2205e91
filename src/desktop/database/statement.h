#pragma once
// A prepared statement: parameters bound by number (?1, ?2, ...), rows read by column position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/database/connection.h"

struct sqlite3_stmt;

namespace selvane::desktop::sql {

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding by kind: text as TEXT, integers as INTEGER, reals as REAL, booleans as 1/0, none as NULL.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  // Binds text that SQLite reads where it lies, without a copy: it must stay in place and unchanged
  // until the statement has run with it (for writers that bind many rows from one buffer).
  Result<void> bind_unowned(int index, std::string_view value);
  Result<void> bind_null(int index);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  }

  // Binds every argument in order to ?1, ?2, ...
  template <typename... Ts>
  Result<void> bind_all(const Ts&... values) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, values) : result), ...);
    return result;
  }

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Result<void> execute();
  // Makes the statement ready to run again; bindings are cleared.
  void reset();
  // Makes the statement ready to run again and keeps the bindings, for a caller that binds every
  // parameter of each row anyway.
  void rewind();

  int column_count() const;
  ColumnType column_type(int index) const;
  std::string column_name(int index) const;

  // Required values fail with a type error for NULL or another storage class. A real column
  // accepts an INTEGER value.
  Result<std::int64_t> get_int64(int index) const;
  Result<double> get_double(int index) const;
  Result<std::string> get_text(int index) const;
  Result<bool> get_bool(int index) const;
  Result<std::optional<std::int64_t>> get_opt_int64(int index) const;
  Result<std::optional<double>> get_opt_double(int index) const;
  Result<std::optional<std::string>> get_opt_text(int index) const;
  Result<std::optional<bool>> get_opt_bool(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string type_error(int index, const char* wanted) const;
  std::string error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace selvane::desktop::sql
