// Letting go of the open database after its file was replaced, linked over or moved on disk: no log
// of one file is ever read into another, whichever command lets go first and whether the program
// ends cleanly or is killed, and a moved file keeps its committed changes. SQLite finds a log by the
// database's name and leaves it there when the name no longer names the file it opened; the next
// open of that name read it into whatever file was there ("database disk image is malformed", or
// the old file's neurons in the new one), and a moved file lost the edit that was still in its log.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "../child_process.h"
#include "../database_test_support.h"
#include "../held_calls.h"
#include "../import_test_support.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "util/log_sink.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

enum class Change { renamed_over, hard_link, symlink, moved };
enum class Log { emptied, kept_by_reader };
enum class First { close, open_other, open_same, create, load_to_memory, status_then_quit, killed };

constexpr const char* kCaseVariable = "SELVANE_RELEASE_CASE";
constexpr const char* kFolderVariable = "SELVANE_RELEASE_FOLDER";

const char* name_of(Change c) {
  switch (c) {
    case Change::renamed_over:
      return "another database renamed over it";
    case Change::hard_link:
      return "a hard link to another database in its place";
    case Change::symlink:
      return "a symbolic link to another database in its place";
    case Change::moved:
      return "moved to another name";
  }
  return "";
}
const char* name_of(Log l) {
  return l == Log::emptied ? "log emptied after the edit" : "a reader kept the edit in the log";
}
const char* name_of(First f) {
  switch (f) {
    case First::close:
      return "close_database";
    case First::open_other:
      return "open_database of another file";
    case First::open_same:
      return "open_database of the same path";
    case First::create:
      return "create_database_file";
    case First::load_to_memory:
      return "load_directory_to_memory";
    case First::status_then_quit:
      return "get_database_status, then quit";
    case First::killed:
      return "killed";
  }
  return "";
}

// The files of one case, all in its own folder.
struct Files {
  explicit Files(const fs::path& folder)
      : folder(folder),
        open_db(folder / "lab" / "open.db"),
        other_db(folder / "other.db"),
        moved_db(folder / "lab" / "moved.db"),
        third_db(folder / "third.db"),
        created_db(folder / "created.db"),
        cells(folder / "cells") {}
  fs::path folder, open_db, other_db, moved_db, third_db, created_db, cells;
};

void make_database(const fs::path& path, std::initializer_list<std::string> names) {
  fs::create_directories(path.parent_path());
  auto c = init_database(path.string());
  if (!c) throw std::runtime_error(c.error());
  for (const auto& name : names) {
    NeuronRecord r;
    r.name = name;
    r.is_active = true;
    if (!insert_neuron(*c, r)) throw std::runtime_error("insert failed");
  }
}

// The program's state objects, as main makes them.
struct Program {
  explicit Program(const fs::path& logs)
      : objects(create_state_objects(std::make_unique<LoggingState>(logs, log::FilterHandle{}, "info", 30u))),
        state(objects.view(dialogs)) {}
  ScriptedDialogs dialogs;
  StateObjects objects;
  AppState state;
};

// Opens the database in the program, edits one neuron, and changes the file on disk.
void open_edit_and_change(AppState& state, const Files& f, Change change, Log log) {
  expect_answer(state, "open_database", {{"dbPath", f.open_db.string()}});
  std::int64_t id = 0;
  const json listed = expect_answer(state, "list_neurons_db", json::object());
  for (const json& n : listed["neurons"]) {
    if (n["name"] == "a1") id = n["id"].get<std::int64_t>();
  }
  ASSERT_NE(id, 0);
  {
    // Another program reading the file during the edit keeps its frames in the log.
    std::optional<sql::Connection> reader;
    if (log == Log::kept_by_reader) {
      auto opened = sql::Connection::open_read_only(f.open_db.string());
      ASSERT_TRUE(opened) << opened.error();
      reader.emplace(std::move(*opened));
      ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM neurons;"));
    }
    expect_answer(state, "update_neuron_metadata", {{"neuronId", id}, {"metadata", {{"species", "edited"}}}});
    if (log == Log::kept_by_reader) {
      ASSERT_GT(fs::file_size(f.open_db.string() + "-wal"), 0u);
    }
  }
  if (log == Log::emptied) {
    EXPECT_TRUE(log_emptied_while_resting(f.open_db)) << "the program rested with committed frames in the log";
  }
  switch (change) {
    case Change::renamed_over:
      fs::rename(f.other_db, f.open_db);
      break;
    case Change::hard_link:
      fs::remove(f.open_db);
      fs::create_hard_link(f.other_db, f.open_db);
      break;
    case Change::symlink:
      fs::remove(f.open_db);
      fs::create_symlink(f.other_db, f.open_db);
      break;
    case Change::moved:
      fs::rename(f.open_db, f.moved_db);
      break;
  }
}

// Opens `db` (made with neurons "a1" and "a2") in the program and edits "a1" while another program
// reads the file, so that the edit waits in the log for as long as the reader answered reads.
std::unique_ptr<OutsideReader> open_and_edit_while_read(AppState& state, const fs::path& db) {
  expect_answer(state, "open_database", {{"dbPath", db.string()}});
  const json first = expect_answer(state, "list_neurons_db", json::object())["neurons"][0];
  EXPECT_EQ(first["name"], "a1");
  auto reader = std::make_unique<OutsideReader>(db);
  expect_answer(state, "update_neuron_metadata", {{"neuronId", first["id"]}, {"metadata", {{"species", "edited"}}}});
  return reader;
}

// The refusal of a switch while another program's reader keeps the changes of the file, moved away
// from `name` (as SQLite holds it), in its log at that name.
std::string refused_while_read_text(const std::string& name) {
  return fmt::format(
      "The database file {} was moved away or removed on disk while another program was reading it: its last "
      "changes are not written into it yet and wait in {}-wal. End that program's reading (or close it) and try "
      "again",
      name, name);
}

// import_files of every file in `cells`, on a thread of its own, held as it begins to store (holding
// the database) until finish().
class HeldImport {
 public:
  HeldImport(AppState& state, const fs::path& cells) {
    const json batch = expect_answer(state, "add_import_batch", {{"directoryPath", cells.string()}});
    json ids = json::array();
    for (const json& file : batch["files"]) ids.push_back(file["id"]);
    thread_ = std::thread([this, &state, ids] {
      reply_ = invoke_command_sync(state, "import_files", {{"request", {{"fileIds", ids}}}}, sink_);
    });
  }
  ~HeldImport() {
    if (thread_.joinable()) finish();
  }
  HeldImport(const HeldImport&) = delete;
  HeldImport& operator=(const HeldImport&) = delete;

  bool wait_until_held() { return sink_->wait_until_held(); }
  // Lets the import go on and answers its reply.
  Reply finish() {
    sink_->release();
    thread_.join();
    return *reply_;
  }

 private:
  std::shared_ptr<HoldingSink> sink_ = std::make_shared<HoldingSink>("import-progress", "\"storing\"");
  std::optional<Reply> reply_;
  std::thread thread_;
};

// How the program lets go of its database: a switch of database (away to the files' third database, a
// new one, the cells loaded into memory), or the program's end.
enum class Switch { close, open_other, create, load_to_memory, quit };

const char* name_of(Switch s) {
  switch (s) {
    case Switch::close:
      return "close_database";
    case Switch::open_other:
      return "open_database";
    case Switch::create:
      return "create_database_file";
    case Switch::load_to_memory:
      return "load_directory_to_memory";
    case Switch::quit:
      return "quit";
  }
  return "";
}

// Sends the switch's command (not the quit's).
Reply switch_database(Program& program, const Files& f, Switch which) {
  AppState& state = program.state;
  switch (which) {
    case Switch::close:
      return call_command(state, "close_database", json::object());
    case Switch::open_other:
      return call_command(state, "open_database", {{"dbPath", f.third_db.string()}});
    case Switch::create:
      program.dialogs.save_answer = f.created_db.string();
      return call_command(state, "create_database_file", json::object());
    default:
      return call_command(state, "load_directory_to_memory", {{"directoryPath", f.cells.string()}});
  }
}

// The child of the cases that end the program: the case comes from the environment.
TEST(DatabaseReleaseChild, Run) {
  const char* which = std::getenv(kCaseVariable);
  const char* folder = std::getenv(kFolderVariable);
  if (which == nullptr || folder == nullptr) GTEST_SKIP() << "runs only as the child of DatabaseRelease";
  int change = 0, log = 0, first = 0;
  std::istringstream(which) >> change >> log >> first;
  const Files f{fs::path(folder)};
  Program program(f.folder / "logs");
  open_edit_and_change(program.state, f, static_cast<Change>(change), static_cast<Log>(log));
  if (::testing::Test::HasFailure()) std::_Exit(1);
  if (static_cast<First>(first) == First::killed) ::kill(::getpid(), SIGKILL);
  // Whatever the status answers (the replaced file, another file through the link, nothing at the
  // path), the user quits next; main ends so.
  (void)call_command(program.state, "get_database_status", json::object());
  [[maybe_unused]] const auto database = close_database_at_exit(program.state.database, program.state.cancellation);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

class DatabaseRelease : public DatabaseTest {
 protected:
  // Every name in the database at `path`, after an integrity check that must pass.
  std::string contents(const fs::path& path) {
    auto c = sql::Connection::open(path.string());
    if (!c) return "cannot open: " + c.error();
    auto check = c->prepare("PRAGMA integrity_check");
    if (!check || !*check->step()) return "integrity check failed: " + c->last_error();
    if (*check->get_text(0) != "ok") return "integrity: " + *check->get_text(0);
    auto st = c->prepare(
        "SELECT group_concat(name || ':' || ifnull(species, '-'), ' ') FROM "
        "(SELECT name, species FROM neurons ORDER BY name)");
    if (!st || !*st->step()) return "cannot read: " + c->last_error();
    return st->get_opt_text(0)->value_or("");
  }

  // Runs a case's first command in this process and answers the program, still running; or runs the
  // whole case in a child that ends the program, and answers nothing.
  std::unique_ptr<Program> run_case(const Files& f, Change change, Log log, First first) {
    if (first == First::status_then_quit || first == First::killed) {
      std::ostringstream which;
      which << static_cast<int>(change) << ' ' << static_cast<int>(log) << ' ' << static_cast<int>(first);
      ::setenv(kCaseVariable, which.str().c_str(), 1);
      ::setenv(kFolderVariable, f.folder.c_str(), 1);
      const pid_t child = start_this_program("DatabaseReleaseChild.Run", /*quiet_errors=*/false);
      ::unsetenv(kCaseVariable);
      ::unsetenv(kFolderVariable);
      int status = 0;
      EXPECT_EQ(::waitpid(child, &status, 0), child);
      if (first == First::killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      return nullptr;
    }
    auto program = std::make_unique<Program>(f.folder / "logs");
    AppState& state = program->state;
    open_edit_and_change(state, f, change, log);
    if (::testing::Test::HasFatalFailure()) return program;
    switch (first) {
      case First::close:
        expect_answer(state, "close_database", json::object());
        break;
      case First::open_other:
        expect_answer(state, "open_database", {{"dbPath", f.third_db.string()}});
        break;
      case First::open_same:
        expect_answer(state, "open_database", {{"dbPath", f.open_db.string()}});
        break;
      case First::create:
        program->dialogs.save_answer = f.created_db.string();
        expect_answer(state, "create_database_file", json::object());
        break;
      case First::load_to_memory:
        expect_answer(state, "load_directory_to_memory", {{"directoryPath", f.cells.string()}});
        break;
      default:
        break;
    }
    return program;
  }
};

TEST_F(DatabaseRelease, NoLogOfTheOldFileIsReadIntoAnotherAndAMovedFileKeepsItsEdit) {
  int number = 0;
  for (const Change change : {Change::renamed_over, Change::hard_link, Change::symlink, Change::moved}) {
    for (const Log log : {Log::emptied, Log::kept_by_reader}) {
      for (const First first : {First::close, First::open_other, First::open_same, First::create,
                                First::load_to_memory, First::status_then_quit, First::killed}) {
        if (first == First::open_same && change == Change::moved) continue;  // nothing is at the path
        // A killed program lets go of nothing: only a log emptied while the program rested is safe then.
        if (first == First::killed && log == Log::kept_by_reader) continue;
        SCOPED_TRACE(fmt::format("{}; {}; first {}", name_of(change), name_of(log), name_of(first)));
        const Files f(temp_ / fmt::format("case-{}", ++number));
        make_database(f.open_db, {"a1", "a2", "a3", "a4", "a5", "a6"});
        make_database(f.other_db, {"b1", "b2"});
        make_database(f.third_db, {"c1"});
        write_text(f.cells / "cell.swc", "1 1 0 0 0 1 -1\n2 3 0 5 0 1 1\n");
        const std::string other_bytes = read_text(f.other_db);

        // Checked while the program still runs: its end would let go of what a command kept.
        std::unique_ptr<Program> program = run_case(f, change, log, first);
        if (::testing::Test::HasFatalFailure()) return;

        const std::string old_log = f.open_db.string() + "-wal";
        if (first == First::killed) {
          EXPECT_TRUE(!fs::exists(old_log) || fs::file_size(old_log) == 0)
              << "frames of the old file left at its name";
        } else {
          EXPECT_FALSE(fs::exists(old_log)) << "the old file's log is removed with its connection";
          EXPECT_FALSE(fs::exists(f.open_db.string() + "-shm"));
        }
        if (change == Change::moved) {
          EXPECT_EQ(contents(f.moved_db), "a1:edited a2:- a3:- a4:- a5:- a6:-");
          continue;
        }
        // The other file was never written to, and opened at the old path it is itself.
        const fs::path other_file = change == Change::renamed_over ? f.open_db : f.other_db;
        EXPECT_TRUE(read_text(other_file) == other_bytes) << "the other file's bytes changed";
        if (first == First::open_same) {
          EXPECT_EQ(expect_answer(program->state, "list_neurons_db", json::object())["neurons"].size(), 2u);
        }
        program.reset();
        // The user puts the file itself where the link was.
        if (change == Change::symlink) fs::rename(f.other_db, f.open_db);
        EXPECT_EQ(contents(f.open_db), "b1:- b2:-");
      }
    }
  }
}

// The open file is moved (renamed, or linked under another name and unlinked at the old one) while
// another program reads it, and an edit waits in the log, which that reader keeps from being folded.
// Switching to another database is refused, saying where the change waits, until the reader lets go;
// then it goes through and the moved file holds the edit. Quitting cannot wait: a copy of the database
// with the edit is kept beside the old name, and nothing is left at the old name for another database
// put there. Without this the release deleted the log after 5 s and answered success; the moved file
// lacked the edit.
TEST_F(DatabaseRelease, AnEditAReaderKeptFromAMovedFileIsNeverDeleted) {
  enum class Move { renamed, linked_and_unlinked };
  int number = 0;
  for (const Move move : {Move::renamed, Move::linked_and_unlinked}) {
    for (const Switch first : {Switch::close, Switch::open_other, Switch::create, Switch::load_to_memory,
                               Switch::quit}) {
      const Files f(temp_ / fmt::format("reader-case-{}", ++number));
      SCOPED_TRACE(
          fmt::format("{}, then {}", move == Move::renamed ? "renamed" : "linked and unlinked", name_of(first)));
      make_database(f.open_db, {"a1", "a2"});
      make_database(f.third_db, {"c1"});
      write_text(f.cells / "cell.swc", "1 1 0 0 0 1 -1\n2 3 0 5 0 1 1\n");
      const std::string old_log = f.open_db.string() + "-wal";
      // The name as SQLite holds it, which its messages give.
      const std::string name = (fs::canonical(f.open_db.parent_path()) / f.open_db.filename()).string();
      auto program = std::make_unique<Program>(f.folder / "logs");
      AppState& state = program->state;
      const auto reader = open_and_edit_while_read(state, f.open_db);
      ASSERT_GT(fs::file_size(old_log), 0u);
      if (move == Move::renamed) {
        fs::rename(f.open_db, f.moved_db);
      } else {
        fs::create_hard_link(f.open_db, f.moved_db);
        fs::remove(f.open_db);
      }

      if (first == Switch::quit) {
        std::optional<ConnectionLock> held = close_database_at_exit(state.database, state.cancellation);
        ASSERT_TRUE(held);
        EXPECT_EQ(contents(sql::kept_copy_name(name, 1)), "a1:edited a2:-") << "the edit is kept";
        EXPECT_FALSE(fs::exists(old_log)) << "no log is left for another file at the old name";
        EXPECT_FALSE(fs::exists(f.open_db.string() + "-shm"));
        held.reset();
        program.reset();
        reader->end();
        EXPECT_EQ(contents(f.moved_db), "a1:- a2:-");
        make_database(f.open_db, {"n1"});
        EXPECT_EQ(contents(f.open_db), "n1:-");
        continue;
      }

      const auto switch_once = [&] { return switch_database(*program, f, first); };
      const Reply refused = switch_once();
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.body, refused_while_read_text(name));
      EXPECT_GT(fs::file_size(old_log), 0u) << "the edit still waits in the log";
      EXPECT_EQ(expect_answer(state, "get_database_path", json::object()), f.open_db.string());

      reader->end();
      const Reply switched = switch_once();
      EXPECT_TRUE(switched.ok) << switched.body;
      if (first == Switch::load_to_memory) {
        EXPECT_EQ(json::parse(switched.body)["success"], true) << switched.body;
      }
      EXPECT_FALSE(fs::exists(old_log));
      EXPECT_FALSE(fs::exists(f.open_db.string() + "-shm"));
      program.reset();
      EXPECT_EQ(contents(f.moved_db), "a1:edited a2:-");
    }
  }
}

// The changes a reader held back from a moved file as the program quit, and what the user does next:
// opens the moved file again (the program shows it without them) and edits it, and follows the quit's
// error line word for word. A log put back under the moved file's name after the file was opened again
// was read over the later edit ("database disk image is malformed", or the later edit undone); the copy
// kept instead is a database of its own with every change, whatever was done to the moved file since.
// A file already at the copy's name is never replaced; with no free name the log is kept, and the line
// says that it can be put back only before the file is opened again.
constexpr const char* kQuitFolderVariable = "SELVANE_KEPT_QUIT_FOLDER";

// The quit, in a process of its own (the logger is process-wide): its log lines go to "quit.log".
TEST(DatabaseKeptChangesChild, Quit) {
  const char* folder = std::getenv(kQuitFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of DatabaseRelease";
  const Files f{fs::path(folder)};
  const int fd = ::open((f.folder / "quit.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto writer = std::make_shared<log::LineWriter>(log::LineWriter::fd_sink(fd));
  ASSERT_TRUE(log::install(
      std::make_shared<log::Logger>(*log::Filter::parse("selvane::database=warn"), writer, nullptr, false)));
  Program program(f.folder / "logs");
  const auto reader = open_and_edit_while_read(program.state, f.open_db);
  fs::rename(f.open_db, f.moved_db);
  (void)close_database_at_exit(program.state.database, program.state.cancellation);
  writer->flush();
  reader->end();
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST_F(DatabaseRelease, FollowingTheQuitsWordsNeverCorruptsTheMovedFile) {
  // How many of the copy's names are taken by other files beforehand.
  for (const int taken : {0, 1, 100}) {
    SCOPED_TRACE(fmt::format("{} of the copy's names taken", taken));
    const Files f(temp_ / fmt::format("advice-{}", taken));
    make_database(f.open_db, {"a1", "a2"});
    const std::string name = (fs::canonical(f.open_db.parent_path()) / f.open_db.filename()).string();
    for (int k = 1; k <= taken; ++k) write_text(sql::kept_copy_name(name, k), fmt::format("not a copy {}", k));

    ::setenv(kQuitFolderVariable, f.folder.c_str(), 1);
    const pid_t child = start_this_program("DatabaseKeptChangesChild.Quit", /*quiet_errors=*/false);
    ::unsetenv(kQuitFolderVariable);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int k = 1; k <= taken; ++k) {
      EXPECT_EQ(read_text(sql::kept_copy_name(name, k)), fmt::format("not a copy {}", k));
    }
    EXPECT_FALSE(fs::exists(f.open_db.string() + "-wal")) << "no log is left for another file at the old name";

    // What the error line says to do.
    const std::string said = read_text(f.folder / "quit.log");
    std::smatch found;
    std::string copy;
    std::string kept_log;
    if (std::regex_search(said, found, std::regex("A complete copy of the database with every change is kept in "
                                                  "(.+?); open that copy, at any time"))) {
      copy = found[1];
    }
    if (std::regex_search(said, found, std::regex("rename (.+?) to that name followed by \"-wal\""))) {
      kept_log = found[1];
    }
    const bool before_opening = said.find("only before any program opens it again") != std::string::npos;
    if (taken < 100) {
      EXPECT_EQ(copy, sql::kept_copy_name(name, taken + 1)) << said;
      EXPECT_EQ(kept_log, "") << said;
    } else {
      EXPECT_EQ(kept_log, sql::kept_log_name(name, 1)) << said;
      EXPECT_TRUE(before_opening) << said;
    }
    ASSERT_TRUE(!copy.empty() || !kept_log.empty()) << said;

    // A log is put back at the latest moment the line allows.
    const auto put_back = [&] { fs::rename(kept_log, f.moved_db.string() + "-wal"); };
    if (!kept_log.empty() && before_opening) put_back();
    {
      Program program(f.folder / "logs");
      expect_answer(program.state, "open_database", {{"dbPath", f.moved_db.string()}});
      const json second = expect_answer(program.state, "list_neurons_db", json::object())["neurons"][1];
      ASSERT_EQ(second["name"], "a2");
      expect_answer(program.state, "update_neuron_metadata",
                    {{"neuronId", second["id"]}, {"metadata", {{"species", "later"}}}});
    }
    if (!kept_log.empty() && !before_opening) put_back();

    const std::string moved = contents(f.moved_db);
    if (copy.empty()) {
      EXPECT_EQ(moved, "a1:edited a2:later");
    } else {
      // The reader, ending after the quit, may have written the edit into the moved file itself.
      EXPECT_TRUE(moved == "a1:- a2:later" || moved == "a1:edited a2:later") << moved;
      EXPECT_EQ(contents(copy), "a1:edited a2:-");
    }
  }
}

// A program killed while it made the copy that keeps a moved file's changes left it half made under
// its hidden name, with its journal, and nothing removed them. The next open of a database in that
// folder removes what no process can be writing any more; what a live process, or one marked as
// writing it, may be writing stays, and so does every other file.
TEST_F(DatabaseRelease, AHalfMadeCopyOfAProgramThatEndedIsRemovedByTheNextOpen) {
  const Files f(temp_);
  make_database(f.open_db, {"a1"});
  const std::string db = f.open_db.string();
  const auto temporary = [&](pid_t pid, int attempt) {
    return sql::kept_copy_temporary_name(db, pid, attempt);
  };
  // An id that no process has: a child that ended and was waited for.
  const pid_t ended = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
  }();
  ASSERT_GT(ended, 0);
  const std::vector<std::string> left = {temporary(ended, 1), temporary(ended, 1) + "-journal",
                                         temporary(ended, 2) + "-journal"};
  for (const std::string& file : left) write_text(file, "half made");
  const std::vector<std::string> kept = {temporary(::getpid(), 1), temporary(::getppid(), 1),
                                         temporary(::getppid(), 1) + "-journal", temporary(ended, 3),
                                         temporary(ended, 3) + "-journal", sql::kept_copy_name(db, 1),
                                         (f.open_db.parent_path() / ".open.db.tmp-123456").string()};
  for (const std::string& file : kept) write_text(file, "kept");
  // Written by a program whose process ids are not this one's (another namespace, another machine).
  const int writing = ::open(temporary(ended, 3).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_TRUE(sql::mark_being_written(writing));
  // A folder, and a name of the open database itself, named as temporaries.
  fs::create_directories(temporary(ended, 4));
  fs::create_hard_link(f.open_db, temporary(ended, 5));

  call("open_database", {{"dbPath", db}});
  call("list_neurons_db");
  for (const std::string& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  for (const std::string& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_directory(temporary(ended, 4)));
  EXPECT_TRUE(fs::exists(temporary(ended, 5)));

  // Its writer gone, the marked one goes at the next open.
  ::close(writing);
  call("open_database", {{"dbPath", db}});
  call("list_neurons_db");
  EXPECT_FALSE(fs::exists(temporary(ended, 3)));
  EXPECT_FALSE(fs::exists(temporary(ended, 3) + "-journal"));
  EXPECT_TRUE(fs::exists(temporary(::getppid(), 1)));
}

// Creating a database while the open one cannot be let go of (its file moved while another program
// reads it) is refused before the chosen file is touched: a database already there keeps its neurons,
// and a new name stays free. Before, the chosen file was first made an empty database, and then the
// switch was refused.
TEST_F(DatabaseRelease, ARefusedCreateLeavesTheChosenFileAsItWas) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing database" : "under a new name");
    const Files f(temp_ / (existing ? "existing" : "new"));
    make_database(f.open_db, {"a1", "a2"});
    if (existing) make_database(f.created_db, {"k1", "k2", "k3", "k4", "k5"});
    const std::string before = existing ? read_text(f.created_db) : "";
    auto program = std::make_unique<Program>(f.folder / "logs");
    AppState& state = program->state;
    const auto reader = open_and_edit_while_read(state, f.open_db);
    fs::rename(f.open_db, f.moved_db);

    program->dialogs.save_answer = f.created_db.string();
    const Reply refused = call_command(state, "create_database_file", json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.body.ends_with("End that program's reading (or close it) and try again")) << refused.body;
    if (existing) {
      EXPECT_TRUE(read_text(f.created_db) == before) << "the chosen database was written";
      EXPECT_FALSE(fs::exists(f.created_db.string() + "-wal"));
    } else {
      EXPECT_FALSE(fs::exists(f.created_db)) << "the new name was taken";
    }

    reader->end();
    EXPECT_EQ(expect_answer(state, "create_database_file", json::object()), f.created_db.string());
    EXPECT_EQ(contents(f.created_db), "");
    program.reset();
    EXPECT_EQ(contents(f.moved_db), "a1:edited a2:-");
  }
}

// The program ends while a command holds the database: an import held in the middle of storing, after
// an edit whose frames still wait in the log and a move of the file. The end stops the import as the
// Stop button does, waits for it to let go, and lets go of the database as a switch does: the moved
// file holds the edit and nothing is left at the old name. Before, the end took the connection only
// when no command held it, and the edit stayed in the log at the old name, where the next database
// put there would be given it.
TEST_F(DatabaseRelease, TheEndWaitsForTheCommandThatHoldsTheDatabase) {
  const Files f(temp_);
  make_database(f.open_db, {"a1", "a2"});
  for (int i = 0; i < 2; ++i) write_text(f.cells / fmt::format("c{}.swc", i), kFourCompartmentSwc);
  const std::string old_log = f.open_db.string() + "-wal";
  auto program = std::make_unique<Program>(f.folder / "logs");
  AppState& state = program->state;
  // Nothing is folded while the program rests: the frames wait for the end.
  state.database.log_folds().set_delays({std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
  expect_answer(state, "open_database", {{"dbPath", f.open_db.string()}});
  const std::int64_t id = expect_answer(state, "list_neurons_db", json::object())["neurons"][0]["id"];
  expect_answer(state, "update_neuron_metadata", {{"neuronId", id}, {"metadata", {{"species", "edited"}}}});
  ASSERT_GT(fs::file_size(old_log), 0u);
  HeldImport import(state, f.cells);
  ASSERT_TRUE(import.wait_until_held());
  fs::rename(f.open_db, f.moved_db);

  const CancellationToken watch = state.cancellation.begin();
  auto end = std::async(std::launch::async, [&] { return close_database_at_exit(state.database, state.cancellation); });
  // Released once the end has stopped the import (or has answered without waiting).
  for (int i = 0; i < 6000 && !watch.requested(); ++i) {
    if (end.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
  }
  const Reply imported = import.finish();
  std::optional<ConnectionLock> held = end.get();
  EXPECT_TRUE(held) << "the end let go of nothing";
  ASSERT_TRUE(imported.ok);
  EXPECT_EQ(json::parse(imported.body)["errors"].back(), "Operation cancelled by user") << imported.body;
  EXPECT_FALSE(fs::exists(old_log)) << "frames of the moved file left at its old name";
  EXPECT_FALSE(fs::exists(f.open_db.string() + "-shm"));
  EXPECT_TRUE(contents(f.moved_db).starts_with("a1:edited a2:-")) << contents(f.moved_db);
  held.reset();
  program.reset();
}

// The first command after the open is an import, and the file is moved while it stores: the end and
// every switch let go of the file as after any other command. SQLite makes the log and index at its
// first read, and they were known only once a command let go while the name still named the file: the
// import's changes that a reader kept from the moved file stayed in a log at the old name when the
// program ended (no copy, no word; a database put there later read them as its own), and without a
// reader an empty log and index stayed there.
TEST_F(DatabaseRelease, AFileMovedDuringTheFirstCommandIsLetGoOfAsAfterAnyOther) {
  int number = 0;
  for (const bool read : {false, true}) {
    for (const Switch end : {Switch::quit, Switch::close, Switch::open_other, Switch::create,
                             Switch::load_to_memory}) {
      SCOPED_TRACE(fmt::format("{}, then {}", read ? "read by another program" : "not read", name_of(end)));
      const Files f(temp_ / fmt::format("first-command-{}", ++number));
      make_database(f.open_db, {"a1", "a2"});
      make_database(f.third_db, {"c1"});
      for (int i = 0; i < 2; ++i) write_text(f.cells / fmt::format("c{}.swc", i), kFourCompartmentSwc);
      const std::string old_log = f.open_db.string() + "-wal";
      const std::string old_index = f.open_db.string() + "-shm";
      const std::string name = (fs::canonical(f.open_db.parent_path()) / f.open_db.filename()).string();
      auto program = std::make_unique<Program>(f.folder / "logs");
      AppState& state = program->state;
      expect_answer(state, "open_database", {{"dbPath", f.open_db.string()}});
      // Reads from before the import on: nothing the import writes can be folded into the file.
      std::unique_ptr<OutsideReader> reader;
      if (read) reader = std::make_unique<OutsideReader>(f.open_db);
      HeldImport import(state, f.cells);
      ASSERT_TRUE(import.wait_until_held());
      fs::rename(f.open_db, f.moved_db);
      const Reply imported = import.finish();
      ASSERT_TRUE(imported.ok);
      ASSERT_EQ(json::parse(imported.body)["importedCount"], 2) << imported.body;
      if (read) {
        ASSERT_GT(fs::file_size(old_log), 0u) << "the reader keeps the import in the log";
      }

      if (end == Switch::quit) {
        std::optional<ConnectionLock> held = close_database_at_exit(state.database, state.cancellation);
        ASSERT_TRUE(held);
        EXPECT_FALSE(fs::exists(old_log)) << "a log is left at the old name";
        EXPECT_FALSE(fs::exists(old_index)) << "an index is left at the old name";
        if (read) {
          EXPECT_EQ(contents(sql::kept_copy_name(name, 1)), "a1:- a2:- c0:- c1:-") << "no copy kept";
        }
        held.reset();
        program.reset();
        if (reader) {
          reader->end();
        } else {
          EXPECT_EQ(contents(f.moved_db), "a1:- a2:- c0:- c1:-");
        }
        // A database put at the old name is itself.
        make_database(f.open_db, {"n1"});
        EXPECT_EQ(contents(f.open_db), "n1:-");
        continue;
      }

      // The import left the database unsaved: the user saves before closing.
      if (end == Switch::close) expect_answer(state, "clear_database_changes", json::object());
      const auto switch_once = [&] { return switch_database(*program, f, end); };
      if (read) {
        const Reply refused = switch_once();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.body, refused_while_read_text(name));
        reader->end();
      }
      const Reply switched = switch_once();
      EXPECT_TRUE(switched.ok) << switched.body;
      EXPECT_FALSE(fs::exists(old_log)) << "a log is left at the old name";
      EXPECT_FALSE(fs::exists(old_index)) << "an index is left at the old name";
      program.reset();
      EXPECT_EQ(contents(f.moved_db), "a1:- a2:- c0:- c1:-");
    }
  }
}

// A command that keeps the database past the end's wait is left to the end of the process: the end
// answers without the lock and closes nothing.
TEST_F(DatabaseRelease, TheEndWaitsForAHolderOnlySoLong) {
  Program program(temp_ / "logs");
  AppState& state = program.state;
  make_database(temp_ / "open.db", {"a1"});
  expect_answer(state, "open_database", {{"dbPath", (temp_ / "open.db").string()}});
  auto holder = get_open_connection(state.database);
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_FALSE(close_database_at_exit(state.database, state.cancellation, std::chrono::milliseconds(20)));
  EXPECT_TRUE(holder->has_connection());
}

// A file renamed over the open one together with its own log: that log is the new file's, and stays
// for it with every committed row in it; only the old file's shared-memory index goes.
TEST_F(DatabaseRelease, TheLogOfTheFilePutInPlaceStaysWithIt) {
  const Files f(temp_);
  make_database(f.open_db, {"a1"});
  make_database(f.other_db, {"b1"});
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(f.other_db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw, "INSERT INTO neurons (name) VALUES ('b2-in-the-log');", nullptr, nullptr, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  ASSERT_GT(fs::file_size(f.other_db.string() + "-wal"), 0u);
  call("open_database", {{"dbPath", f.open_db.string()}});
  call("list_neurons_db");
  fs::rename(f.other_db, f.open_db);
  fs::rename(f.other_db.string() + "-wal", f.open_db.string() + "-wal");
  const std::string its_log = read_text(f.open_db.string() + "-wal");

  call("close_database");
  EXPECT_TRUE(read_text(f.open_db.string() + "-wal") == its_log);
  EXPECT_FALSE(fs::exists(f.open_db.string() + "-shm"));
  EXPECT_EQ(contents(f.open_db), "b1:- b2-in-the-log:-");
}

}  // namespace
}  // namespace selvane::desktop::testing
