#pragma once
// Small helpers shared by the typed-query files: early return on an error, and reading rows
// through a mapper. A list fails as a whole when one row fails to map.
#include <optional>
#include <utility>
#include <vector>

#include "desktop/database/statement.h"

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
