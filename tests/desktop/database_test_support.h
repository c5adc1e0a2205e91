#pragma once
// The application fixture of test_support.h with calls through the command table and small helpers
// for counting rows of a real SQLite file.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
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

// Makes a character device node like /dev/null at `path` (under a name such as "x.db" that a user
// may pick). Answers why it could not (mknod needs privileges most runs of the tests have not).
inline std::optional<std::string> make_character_device(const std::filesystem::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) return std::nullopt;
  return fmt::format("mknod of a character device failed ({}): the cases of a device node were not run",
                     std::strerror(errno));
}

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
