#pragma once
// The application fixture of test_support.h with calls through the command table and small helpers
// for counting rows of a real SQLite file.
#include <cstdint>
#include <stdexcept>
#include <string>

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

}  // namespace selvane::desktop::testing
