#pragma once
// The application fixture of test_support.h with calls through the command table and small helpers
// for counting rows of a real SQLite file.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/statement.h"
#include "desktop/dispatch.h"
#include "test_support.h"

namespace selvane::desktop::testing {

class DatabaseTest : public AppTest {
 protected:
  // Calls through the command table, as the page does; answers the value or throws the error.
  nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    desktop::Reply reply = call_command(*state_, name, std::move(args));
    if (!reply.ok) throw std::runtime_error(reply.body);
    return nlohmann::json::parse(reply.body);
  }
  // The error text of a call that must fail.
  std::string call_error(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return expect_error(*state_, name, std::move(args));
  }

  static std::int64_t count(sql::Connection& c, const std::string& query) {
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error());
    auto row = st->step();
    if (!row || !*row) throw std::runtime_error("no row: " + query);
    return *st->get_int64(0);
  }
  static std::string text(sql::Connection& c, const std::string& query) {
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error());
    auto row = st->step();
    if (!row || !*row) throw std::runtime_error("no row: " + query);
    return *st->get_text(0);
  }

  DatabaseState& db() { return state_->database; }
};

// Watches the statements a connection runs, while it lives: how many of those that write vertex or
// edge rows ran while a savepoint was open. Ending a statement that keeps a statement journal cuts the
// open savepoint's in-memory journal back by walking it from its start, so rows written inside a
// savepoint that follows many others of the same transaction cost time in proportion to all of them.
class SavepointWatch {
 public:
  explicit SavepointWatch(sql::Connection& connection) : db_(connection.native()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &SavepointWatch::seen, this);
  }
  ~SavepointWatch() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  SavepointWatch(const SavepointWatch&) = delete;
  SavepointWatch& operator=(const SavepointWatch&) = delete;

  // Statements writing vertex or edge rows: all of them, and those inside a savepoint.
  int row_writes() const { return row_writes_; }
  int row_writes_in_savepoints() const { return in_savepoints_; }

 private:
  static int seen(unsigned, void* self, void*, void* text) {
    auto* watch = static_cast<SavepointWatch*>(self);
    const std::string sql = static_cast<const char*>(text);
    if (sql.starts_with("SAVEPOINT ")) ++watch->depth_;
    else if (sql.starts_with("RELEASE ") && watch->depth_ > 0) --watch->depth_;
    else if (sql == "COMMIT" || sql == "END" || sql == "ROLLBACK") watch->depth_ = 0;
    else if (sql.find("INTO vertices") != std::string::npos || sql.find("INTO edges") != std::string::npos) {
      ++watch->row_writes_;
      if (watch->depth_ > 0) ++watch->in_savepoints_;
    }
    return 0;
  }

  sqlite3* db_;
  int depth_ = 0;
  int row_writes_ = 0;
  int in_savepoints_ = 0;
};

// Every row of a table as text, in the given order, without the insertion time stamps.
inline std::vector<std::string> table_rows(sql::Connection& c, const std::string& table, const std::string& order) {
  auto st = c.prepare("SELECT * FROM " + table + " ORDER BY " + order);
  if (!st) throw std::runtime_error(st.error());
  std::vector<std::string> rows;
  while (*st->step()) {
    std::string row;
    for (int i = 0; i < st->column_count(); ++i) {
      const std::string name = st->column_name(i);
      if (name == "date_imported" || name == "date_created") continue;
      row += name + "=";
      switch (st->column_type(i)) {
        case sql::ColumnType::Null:
          row += "NULL";
          break;
        case sql::ColumnType::Integer:
          row += std::to_string(*st->get_int64(i));
          break;
        case sql::ColumnType::Real:
          row += fmt::format("{:.17g}", *st->get_double(i));
          break;
        default:
          row += "'" + *st->get_text(i) + "'";
      }
      row += " ";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace selvane::desktop::testing
