#pragma once
// Kill tests: a forked child whose connection stops for good at a chosen row of a write, and the parent
// that waits for it to get there and kills it, so the test can look at what the kill left.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "test_support.h"

namespace selvane::desktop::testing {

// In the forked child, before it writes: makes the connection of `database` stop for good at the
// `row`-th time the trigger `when` fires ("AFTER INSERT ON edges", a WHEN clause may follow), after it
// writes `marker`. Ends the child (status 3 or 4) when it cannot.
inline void stall_child_at_row(DatabaseState& database, const std::filesystem::path& marker, int row,
                               const std::string& when) {
  // The child is a process of its own, so one stall per process.
  static int rows_left = 0;
  static std::filesystem::path stalled_marker;
  rows_left = row;
  stalled_marker = marker;
  auto lock = get_connection(database);
  if (!lock || !lock->has_connection()) ::_exit(3);
  sqlite3_create_function(
      lock->connection().native(), "stall", 0, SQLITE_UTF8, nullptr,
      [](sqlite3_context* context, int, sqlite3_value**) {
        if (--rows_left > 0) return sqlite3_result_null(context);
        write_text(stalled_marker, "x");
        for (;;) ::pause();
      },
      nullptr, nullptr);
  if (!lock->connection().execute_batch("CREATE TEMP TRIGGER stall_here " + when +
                                        " BEGIN SELECT stall(); END;"))
    ::_exit(4);
}

// In the parent: waits up to 30 s for the child to write `marker`, kills it and reaps it. Answers
// whether the child got there.
inline bool kill_when_stalled(pid_t child, const std::filesystem::path& marker) {
  for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return std::filesystem::exists(marker);
}

}  // namespace selvane::desktop::testing
