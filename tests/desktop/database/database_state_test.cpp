/*
 * Tests the shared database state reached through the fixture's db(): the default path taken from
 * XDG_DATA_HOME or HOME, a file created only on first connection, and set_database_path closing
 * the connection and clearing the unsaved mark. Failed opens must keep no connection, poisoned
 * locks must turn into fixed error texts, and connection holders must be serialised across
 * threads. resolve_source_path must try its candidate locations in a fixed order.
 */
#include "desktop/database/database_state.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "desktop/database/neuron_queries.h"

namespace selvane::desktop::testing {
namespace {

class DatabaseStateTest : public DatabaseTest {};

TEST_F(DatabaseStateTest, DefaultPathLivesInTheXdgDataFolderAndIsCreatedOnFirstUse) {
  // The expected paths show that the fixture points XDG_DATA_HOME at temp_/xdg and HOME at
  // temp_/home.
  EXPECT_EQ(*current_database_path(db()), temp_ / "xdg" / "selvane" / "neurons.db");
  // database_directory gives nothing while the default path is in use; once set_database_path has
  // run, it gives that file's folder.
  EXPECT_EQ(database_directory(db()), std::nullopt);
  {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(lock->has_connection());
  }
  EXPECT_TRUE(fs::is_regular_file(temp_ / "xdg" / "selvane" / "neurons.db"));
  ::unsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset, the path falls back to HOME/.local/share/selvane.
  EXPECT_EQ(*current_database_path(db()), temp_ / "home" / ".local" / "share" / "selvane" / "neurons.db");
}

TEST_F(DatabaseStateTest, SetPathClosesTheConnectionAndTheNextAccessCreatesTheNewFile) {
  { ASSERT_TRUE(get_connection(db())); }
  fs::path next = temp_ / "nested" / "dir" / "other.db";
  // Switching to in-memory first shows that set_database_path also clears that mode.
  ASSERT_TRUE(set_in_memory(db(), true));
  ASSERT_TRUE(set_database_path(db(), next));
  EXPECT_FALSE(is_in_memory(db()));
  {
    // lock_connection only takes the mutex and opens nothing, unlike get_connection, so it can
    // show that no connection is held.
    auto lock = db().lock_connection();
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->has_connection());
  }
  EXPECT_FALSE(fs::exists(next));
  {
    // get_connection creates the missing nested folders and the file on this first access.
    auto lock = get_connection(db());
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(list_neurons(lock->connection())->empty());
  }
  EXPECT_TRUE(fs::exists(next));
  EXPECT_EQ(database_directory(db()), temp_ / "nested" / "dir");
}

TEST_F(DatabaseStateTest, OpenFailuresKeepNoConnection) {
  fs::path notes = temp_ / "notes.txt";
  write_text(notes, "plain text, long enough to be no database at all............................");
  ASSERT_TRUE(set_database_path(db(), notes));
  auto lock = get_connection(db());
  ASSERT_FALSE(lock);
  // The SQLite reason is prefixed with "Failed to initialize database: ".
  EXPECT_EQ(lock.error(), "Failed to initialize database: file is not a database");
  auto again = db().lock_connection();
  ASSERT_TRUE(again);
  // After the failed open, no half-built connection is left behind for later callers.
  EXPECT_FALSE(again->has_connection());
}

TEST_F(DatabaseStateTest, BrokenLocksReportTheirTexts) {
  try {
    // Leaving the guard's scope through an exception marks the path lock poisoned, the way a task
    // failing while holding it would.
    auto guard = db().path_part().lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(current_database_path(db()).error(),
            "Failed to lock database path: poisoned lock: another task failed inside");
  EXPECT_EQ(set_database_path(db(), temp_ / "x.db").error(),
            "Failed to lock database path: poisoned lock: another task failed inside");
  // database_directory reports the poisoned lock as no folder rather than as an error.
  EXPECT_EQ(database_directory(db()), std::nullopt);
  EXPECT_EQ(get_connection(db()).error(),
            "Failed to lock database path: poisoned lock: another task failed inside");

  db().unsaved_part().poison();
  // A poisoned unsaved flag reads as false, while marking it returns the lock error.
  EXPECT_FALSE(has_unsaved_changes(db()));
  EXPECT_EQ(mark_unsaved_changes(db()).error(), "Failed to lock: poisoned lock: another task failed inside");

  db().connection_part().poison();
  // The path lock is still poisoned, yet the connection error is reported, so get_connection takes
  // the connection lock before it reads the path.
  EXPECT_EQ(get_connection(db()).error(),
            "Failed to lock database: poisoned lock: another task failed inside");
}

TEST_F(DatabaseStateTest, UnsavedFlag) {
  EXPECT_FALSE(has_unsaved_changes(db()));
  ASSERT_TRUE(mark_unsaved_changes(db()));
  EXPECT_TRUE(has_unsaved_changes(db()));
  ASSERT_TRUE(clear_unsaved_changes(db()));
  EXPECT_FALSE(has_unsaved_changes(db()));
  // Another database opened (or created) over a marked one starts without the mark.
  ASSERT_TRUE(mark_unsaved_changes(db()));
  ASSERT_TRUE(set_database_path(db(), temp_ / "other.db"));
  EXPECT_FALSE(has_unsaved_changes(db()));
}

TEST_F(DatabaseStateTest, ConnectionHoldersRunOneAfterAnother) {
  // inside counts threads currently holding a connection lock, and most records the highest count
  // seen; the sleep widens the window in which an overlap would show.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      auto lock = get_connection(db());
      ASSERT_TRUE(lock);
      int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --inside;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(DatabaseStateTest, ResolveSourcePathTriesCandidatesInOrder) {
  fs::path d = temp_ / "dbdir";
  write_text(d / "cells" / "a.swc", "1 1 0 0 0 1 -1\n");
  // An absolute path that exists as a regular file is returned unchanged; without a database
  // folder, no other candidate is tried.
  EXPECT_EQ(resolve_source_path((d / "cells" / "a.swc").string(), std::nullopt), d / "cells" / "a.swc");
  EXPECT_EQ(resolve_source_path("/old/root/cells/a.swc", std::nullopt), std::nullopt);
  // The file's last folder and name are tried under the database folder, so /old/root/cells/a.swc
  // maps to dbdir/cells/a.swc, and a Windows-style path is split on "\" the same way.
  EXPECT_EQ(resolve_source_path("/old/root/cells/a.swc", d), d / "cells" / "a.swc");
  EXPECT_EQ(resolve_source_path("D:\\data\\cells\\a.swc", d), d / "cells" / "a.swc");
  EXPECT_EQ(resolve_source_path("", d), std::nullopt);
  // An empty path and a path ending in a separator have no file name, so nothing is found.
  EXPECT_EQ(resolve_source_path("/old/root/cells/", d), std::nullopt);
  // Beside the database comes first.
  write_text(d / "a.swc", "1 1 0 0 0 1 -1\n");
  EXPECT_EQ(resolve_source_path("/old/root/cells/a.swc", d), d / "a.swc");
  // A folder does not count.
  fs::create_directories(d / "b.swc");
  EXPECT_EQ(resolve_source_path("/x/b.swc", d), std::nullopt);
  // A path that is not the stored form but a "\" file name on this system is found as given.
  write_text(temp_ / "odd\\name.swc", "1 1 0 0 0 1 -1\n");
  EXPECT_EQ(resolve_source_path((temp_ / "odd\\name.swc").string(), std::nullopt), temp_ / "odd\\name.swc");
}

TEST_F(DatabaseStateTest, SharedErrorTexts) {
  EXPECT_EQ(err_database_not_initialized(), "Database not initialized");
  EXPECT_EQ(err_neuron_not_found(), "Neuron not found");
}

}  // namespace
}  // namespace selvane::desktop::testing
