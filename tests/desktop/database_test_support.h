#pragma once
// The application fixture of test_support.h with calls through the command table and small helpers
// for counting rows of a real SQLite file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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

// Makes a character device node like /dev/null at `path` (under a name such as "x.db" that a user
// may pick). Answers why it could not (mknod needs privileges most runs of the tests have not).
inline std::optional<std::string> make_character_device(const std::filesystem::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) return std::nullopt;
  return fmt::format("mknod of a character device failed ({}): the cases of a device node were not run",
                     std::strerror(errno));
}

// Waits until the write-ahead log beside `db` is empty or gone, as it is once the program has rested
// after a command that wrote; false when it still holds frames after a generous while.
inline bool log_emptied_while_resting(const fs::path& db) {
  const std::string log = db.string() + "-wal";
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    if (ec || size == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Another program reading the database: the sqlite3 shell inside a read transaction (begun when the
// constructor returns) until end(). While it reads, no frame committed after its start can be folded
// into the file.
class OutsideReader {
 public:
  explicit OutsideReader(const fs::path& db) {
    const fs::path ready = db.parent_path() / fmt::format("reader-ready-{}", ++count_);
    fs::remove(ready);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "sqlite3";
    std::string file = db.string();
    char* argv[] = {program.data(), file.data(), nullptr};
    const int r = ::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[0]);
    if (r != 0) throw std::runtime_error("cannot start sqlite3");
    input_ = pipe_ends[1];
    say(fmt::format("BEGIN; SELECT count(*) FROM neurons;\n.system touch '{}'\n", ready.string()));
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(ready)) throw std::runtime_error("the sqlite3 reader did not start reading");
    fs::remove(ready);
  }
  ~OutsideReader() { end(); }
  OutsideReader(const OutsideReader&) = delete;
  OutsideReader& operator=(const OutsideReader&) = delete;

  // Ends the transaction and the program, and waits for it.
  void end() {
    if (pid_ <= 0) return;
    say("COMMIT;\n.quit\n");
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  void say(const std::string& text) {
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write to sqlite3");
  }
  static inline int count_ = 0;
  pid_t pid_ = 0;
  int input_ = -1;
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

// Runs `press` (a Stop, as a rule) on the writing thread while the `nth` neuron row named `name` is
// inserted over the connection, through a trigger of the database that calls a function of this
// connection; the write then goes on. A test so knows which file, and which attempt at it, a Stop
// meets. (Not a temporary trigger: the imports change temp_store, which drops those.) Lives as long
// as the connection writes neurons.
class PressAtNeuron {
 public:
  PressAtNeuron(sql::Connection& connection, const std::string& name, int nth, std::function<void()> press)
      : nth_(nth), press_(std::move(press)) {
    sqlite3_create_function(
        connection.native(), "press_at_neuron", 0, SQLITE_UTF8, this,
        [](sqlite3_context* context, int, sqlite3_value**) {
          auto* self = static_cast<PressAtNeuron*>(sqlite3_user_data(context));
          if (++self->seen_ == self->nth_) self->press_();
          sqlite3_result_null(context);
        },
        nullptr, nullptr);
    auto created = connection.execute_batch(fmt::format(
        "DROP TRIGGER IF EXISTS press_at_neuron; CREATE TRIGGER press_at_neuron AFTER INSERT ON neurons "
        "WHEN NEW.name = '{}' BEGIN SELECT press_at_neuron(); END;",
        name));
    if (!created) throw std::runtime_error(created.error());
  }
  PressAtNeuron(const PressAtNeuron&) = delete;
  PressAtNeuron& operator=(const PressAtNeuron&) = delete;

  // How many such rows were inserted.
  int seen() const { return seen_; }

 private:
  int nth_;
  std::function<void()> press_;
  int seen_ = 0;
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
