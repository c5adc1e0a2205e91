#pragma once
// Small helpers shared by the typed-query files: early return on an error, reading one row's columns
// into a record's fields, and reading rows through a mapper. A list fails as a whole when one row
// fails to map.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/database/statement.h"
#include "morphology/matrix.h"

#define SELVANE_TRY_ASSIGN(target, expr)                           \
  do {                                                             \
    auto try_result_ = (expr);                                     \
    if (!try_result_) return std::unexpected(try_result_.error()); \
    target = std::move(*try_result_);                              \
  } while (false)

#define SELVANE_TRY(expr)                                          \
  do {                                                             \
    auto try_result_ = (expr);                                     \
    if (!try_result_) return std::unexpected(try_result_.error()); \
  } while (false)

namespace selvane::desktop::sql {

// An id field that the record keeps optional (none until the row is written) but whose column is
// never NULL once read.
struct RequiredId {
  std::optional<std::int64_t>& field;
};

// One reader per field type; each takes the column at `index` and moves past what it read.
inline Result<void> read_column(const Statement& row, int& index, std::int64_t& out) {
  SELVANE_TRY_ASSIGN(out, row.get_int64(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, RequiredId out) {
  SELVANE_TRY_ASSIGN(out.field, row.get_int64(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, double& out) {
  SELVANE_TRY_ASSIGN(out, row.get_double(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, bool& out) {
  SELVANE_TRY_ASSIGN(out, row.get_bool(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, std::string& out) {
  SELVANE_TRY_ASSIGN(out, row.get_text(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, std::optional<std::int64_t>& out) {
  SELVANE_TRY_ASSIGN(out, row.get_opt_int64(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, std::optional<double>& out) {
  SELVANE_TRY_ASSIGN(out, row.get_opt_double(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, std::optional<bool>& out) {
  SELVANE_TRY_ASSIGN(out, row.get_opt_bool(index++));
  return {};
}
inline Result<void> read_column(const Statement& row, int& index, std::optional<std::string>& out) {
  SELVANE_TRY_ASSIGN(out, row.get_opt_text(index++));
  return {};
}
// A 3x3 matrix takes nine columns, row-major.
inline Result<void> read_column(const Statement& row, int& index, morphology::Mat3& out) {
  for (double& value : out) SELVANE_TRY_ASSIGN(value, row.get_double(index++));
  return {};
}

// Reads the row's columns, from the first, into the fields given in order (the reading side of
// Statement::bind_all).
template <typename... Fields>
Result<void> read_columns(const Statement& row, Fields&&... fields) {
  int index = 0;
  Result<void> result;
  ((result = result ? read_column(row, index, fields) : result), ...);
  return result;
}

template <typename Record, typename Mapper>
Result<std::vector<Record>> read_all(Statement& statement, Mapper mapper) {
  std::vector<Record> rows;
  for (;;) {
    auto has_row = statement.step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return rows;
    auto record = mapper(statement);
    if (!record) return std::unexpected(record.error());
    rows.push_back(std::move(*record));
  }
}

template <typename Record, typename Mapper>
Result<std::optional<Record>> read_one(Statement& statement, Mapper mapper) {
  auto has_row = statement.step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<Record>{};
  auto record = mapper(statement);
  if (!record) return std::unexpected(record.error());
  return std::optional<Record>(std::move(*record));
}

}  // namespace selvane::desktop::sql
