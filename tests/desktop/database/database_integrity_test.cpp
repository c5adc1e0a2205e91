// The open database stays one file with its locks in place: a user-chosen file that is the database
// (or its log) is never opened beside SQLite, a file replaced or removed on disk is noticed before
// the next command, and a writer waits for another writer that is making progress.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../database_test_support.h"
#include "desktop/database/schema.h"
#include "util/atomic_write.h"

namespace selvane::desktop::testing {
namespace {

using namespace std::chrono_literals;

// The POSIX locks this process holds on `file`, as the kernel lists them.
int own_locks(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  std::ifstream locks("/proc/locks");
  int n = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, device;
    fields >> number >> kind >> advisory >> mode >> pid >> device;
    if (kind != "POSIX" || pid != std::to_string(::getpid())) continue;
    if (device.substr(device.rfind(':') + 1) == std::to_string(info.st_ino)) ++n;
  }
  return n;
}

class DatabaseIntegrity : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    db_path_ = temp_ / "lab" / "neurons.db";
    fs::create_directories(db_path_.parent_path());
    { std::ofstream(db_path_) << ""; }
    // No fold while the locks are counted: a fold of the log the schema's creation left takes locks of
    // its own for a moment, and on a loaded machine the program rests long enough to start one.
    db().log_folds().set_delays({.idle = 1h, .longest = 1h, .retry = 1h});
    call("open_database", {{"dbPath", db_path_.string()}});
    call("list_neurons_db");  // opens the connection
  }
  int locks() const {
    return own_locks(db_path_) + own_locks(db_path_.string() + "-shm") + own_locks(db_path_.string() + "-wal");
  }
  fs::path db_path_;
};

// Without the check, reading the database as an "SWC file" or a preset opened and closed it in this
// process, and every lock of the connection was gone from the kernel's list.
TEST_F(DatabaseIntegrity, UserChosenFilesThatAreTheDatabaseAreRefusedAndTheLocksStay) {
  const int held = locks();
  ASSERT_GT(held, 0);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string file = db_path_.string() + suffix;
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(call_error("analyse_swc_file", {{"filePath", file}}).find("is an open neuron database"),
              std::string::npos);
    EXPECT_NE(call_error("compute_lmeasure_metrics", {{"swcPath", file}}).find("is an open neuron database"),
              std::string::npos);
    dialogs_.open_answer = file;
    EXPECT_NE(call_error("load_preset_file").find("is an open neuron database"), std::string::npos);
    dialogs_.save_answer = file;
    EXPECT_NE(call_error("save_preset_file", {{"content", "{}"}}).find("is an open neuron database"),
              std::string::npos);
    EXPECT_EQ(locks(), held);
  }
  // A link to it is the same file.
  fs::create_symlink(db_path_, temp_ / "link.swc");
  EXPECT_NE(call_error("analyse_swc_file", {{"filePath", (temp_ / "link.swc").string()}}).find("is an open neuron database"),
            std::string::npos);
  EXPECT_FALSE(util::write_file_atomically(db_path_, "not a database"));
  EXPECT_EQ(locks(), held);
  EXPECT_EQ(call("list_neurons_db")["neurons"].size(), 0u);
}

// Another file renamed over the open one, or the open one deleted: the next command answers that the
// file must be opened again (without the check it went on answering from the file that was gone).
TEST_F(DatabaseIntegrity, AReplacedOrRemovedFileIsNoticedBeforeTheNextCommand) {
  const std::string other = (temp_ / "other.db").string();
  {
    auto connection = init_database(other);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute_batch("INSERT INTO neurons (name) VALUES ('from-the-other-file');"));
  }
  fs::rename(other, db_path_);
  for (const char* command : {"list_neurons_db", "check_duplicate_neurons"}) {
    SCOPED_TRACE(command);
    const std::string error = call_error(command);
    EXPECT_NE(error.find("was replaced on disk by another file while it was open; open it again"), std::string::npos)
        << error;
  }
  EXPECT_NE(call_error("compute_population_dissimilarity", {{"neuronIds", {1, 2}}}).find("was replaced on disk"),
            std::string::npos);
  // Opened again, it is the new file in full.
  call("open_database", {{"dbPath", db_path_.string()}});
  const auto neurons = call("list_neurons_db")["neurons"];
  ASSERT_EQ(neurons.size(), 1u);
  EXPECT_EQ(neurons[0]["name"], "from-the-other-file");

  fs::remove(db_path_);
  EXPECT_NE(call_error("list_neurons_db").find("was removed on disk while it was open"), std::string::npos);
  EXPECT_FALSE(fs::exists(db_path_)) << "nothing was created in its place";
}

// Another intact database renamed over the open one while the open one's log holds frames: no
// connection of the program pairs the new file with the old file's log. The status (which reads
// through a connection of its own) and the merge's source answer as every command does, and the new
// file is whole when it is opened again. Without the check the status's connection took the old
// log for the new file's, folded it in on closing, and left "database disk image is malformed".
TEST_F(DatabaseIntegrity, AFileRenamedOverTheOpenOneIsNeverPairedWithItsLog) {
  write_text(temp_ / "cell.swc", "1 1 0 0 0 1 -1\n2 3 0 5 0 1 1\n3 3 0 9 2 1 2\n4 3 3 9 2 1 3\n");
  {
    // A command empties the log when it ends, unless another program's reader still needs the frames.
    auto reader = sql::Connection::open_read_only(db_path_.string());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM neurons;"));
    ASSERT_EQ(
        call("import_swc_files_to_db", {{"filePaths", {(temp_ / "cell.swc").string()}}})["importedCount"], 1);
  }
  ASSERT_GT(fs::file_size(db_path_.string() + "-wal"), 0u);

  const std::string other = (temp_ / "other.db").string();
  {
    auto connection = init_database(other);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute_batch("INSERT INTO neurons (name) VALUES ('from-the-other-file');"));
  }
  fs::rename(other, db_path_);

  const std::string replaced = "The database file " + fs::canonical(db_path_).string() +
                               " was replaced on disk by another file while it was open; open it again";
  EXPECT_EQ(call_error("get_database_status"), replaced);
  EXPECT_EQ(call_error("merge_database_scan", {{"sourcePath", db_path_.string()}}),
            "Failed to open source database: " + replaced);
  EXPECT_EQ(call_error("list_neurons_db"), replaced);

  call("open_database", {{"dbPath", db_path_.string()}});
  {
    auto fresh = sql::Connection::open(db_path_.string());
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(text(*fresh, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(text(*fresh, "SELECT group_concat(name) FROM neurons"), "from-the-other-file");
  }
  EXPECT_EQ(call("get_database_status")["neuronCount"], 1);
}

// A second writer holds the write lock for longer than the old 5 s, spilling pages into the log as it
// goes: a write here waits for it instead of failing with "database is locked". A writer that makes no
// progress for 5 s is given up on.
TEST_F(DatabaseIntegrity, AWriteWaitsForAnotherWriterThatMakesProgress) {
  {
    auto setup = sql::Connection::open(db_path_.string());
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->execute_batch("CREATE TABLE IF NOT EXISTS scratch (b BLOB);"));
  }
  for (const bool progressing : {true, false}) {
    SCOPED_TRACE(progressing ? "progressing writer" : "stalled writer");
    std::atomic<bool> holding{false};
    const auto hold_for = progressing ? 7s : std::chrono::seconds(sql::kBusyStallMs / 1000 + 3);
    std::thread other([&] {
      auto writer = sql::Connection::open(db_path_.string());
      ASSERT_TRUE(writer);
      ASSERT_TRUE(writer->execute_batch("PRAGMA cache_size = 2; BEGIN IMMEDIATE;"));
      holding = true;
      const auto until = std::chrono::steady_clock::now() + hold_for;
      while (std::chrono::steady_clock::now() < until) {
        if (progressing) {
          ASSERT_TRUE(writer->execute_batch("INSERT INTO scratch VALUES (randomblob(65536));"));
        }
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_TRUE(writer->execute_batch("COMMIT;"));
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    auto mine = sql::Connection::open(db_path_.string());
    ASSERT_TRUE(mine);
    const auto started = std::chrono::steady_clock::now();
    auto wrote = mine->execute_batch("INSERT INTO scratch VALUES (x'00');");
    const auto waited = std::chrono::steady_clock::now() - started;
    other.join();
    if (progressing) {
      EXPECT_TRUE(wrote) << wrote.error();
      EXPECT_GT(waited, std::chrono::milliseconds(sql::kBusyStallMs));
    } else {
      ASSERT_FALSE(wrote);
      EXPECT_EQ(wrote.error(), "database is locked");
      EXPECT_LT(waited, hold_for);
    }
  }
}

}  // namespace
}  // namespace selvane::desktop::testing
