// When committed frames are folded from the write-ahead log into the database file. Folding after every
// command that wrote synced the log and the file each time (a metadata edit took many times longer);
// now the frames wait while commands follow each other and are folded once the program rests, when
// the connection closes, and as soon as a reader that held them back lets go.
#include "../database_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class DatabaseLogFold : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    db_path_ = temp_ / "lab" / "neurons.db";
    fs::create_directories(db_path_.parent_path());
    write_text(temp_ / "cell.swc", "1 1 0 0 0 1 -1\n2 3 0 5 0 1 1\n3 3 0 9 2 1 2\n");
    write_text(db_path_, "");
    call("open_database", {{"dbPath", db_path_.string()}});
    call("import_swc_files_to_db", {{"filePaths", {(temp_ / "cell.swc").string()}}});
    id_ = call("list_neurons_db")["neurons"][0]["id"].get<std::int64_t>();
    ASSERT_TRUE(log_emptied_while_resting(db_path_));
  }
  std::uintmax_t log_size() const {
    std::error_code ec;
    const auto size = fs::file_size(db_path_.string() + "-wal", ec);
    return ec ? 0 : size;
  }
  void edit(const std::string& species) {
    call("update_neuron_metadata", {{"neuronId", id_}, {"metadata", {{"species", species}}}});
  }
  fs::path db_path_;
  std::int64_t id_ = 0;
};

TEST_F(DatabaseLogFold, SmallEditsLeaveTheirFramesInTheLogUntilTheProgramRestsOrLetsGo) {
  // A program that never rests long enough: only letting go of the connection folds.
  db().log_folds().set_delays({.idle = 1h, .longest = 1h, .retry = 1h});
  for (int k = 0; k < 20; ++k) {
    edit("edit-" + std::to_string(k));
    ASSERT_GT(log_size(), 0u) << "edit " << k << " was folded into the file at once";
  }
  call("close_database");
  EXPECT_FALSE(fs::exists(db_path_.string() + "-wal"));
  {
    auto c = sql::Connection::open(db_path_.string());
    ASSERT_TRUE(c);
    EXPECT_EQ(text(*c, "SELECT species FROM neurons"), "edit-19");
  }

  // With the usual delays the program folds by itself once it rests.
  db().log_folds().set_delays({});
  call("open_database", {{"dbPath", db_path_.string()}});
  edit("rested");
  EXPECT_TRUE(log_emptied_while_resting(db_path_));
}

// Commands that follow each other without a rest still fold once frames have waited the longest
// delay: the command letting go of the connection then folds.
TEST_F(DatabaseLogFold, FramesDoNotWaitLongerThanTheLongestDelayWhileCommandsKeepComing) {
  db().log_folds().set_delays({.idle = 1h, .longest = 300ms, .retry = 1h});
  edit("first");
  EXPECT_GT(log_size(), 0u);
  std::this_thread::sleep_for(300ms);
  call("list_neurons_db");
  EXPECT_EQ(log_size(), 0u);
}

// A reader of another connection holds the frames back; once it lets go they are folded without any
// further command.
TEST_F(DatabaseLogFold, FramesAReaderHeldBackAreFoldedOnceItLetsGo) {
  db().log_folds().set_delays({.idle = 10ms, .longest = 1h, .retry = 20ms});
  {
    OutsideReader reader(db_path_);
    edit("while read");
    std::this_thread::sleep_for(200ms);  // several tries, all held back by the reader
    EXPECT_GT(log_size(), 0u);
  }
  EXPECT_TRUE(log_emptied_while_resting(db_path_));
}

}  // namespace
}  // namespace selvane::desktop::testing
