#include "desktop/database/database_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "../held_calls.h"
#include "../import_test_support.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

class DatabaseFiles : public DatabaseTest {
 protected:
  // Opens `path` as the working database and stores neurons with the given names.
  void use_database_with(const fs::path& path, std::initializer_list<std::string> names) {
    ASSERT_TRUE(set_database_path(db(), path));
    auto lock = get_connection(db());
    ASSERT_TRUE(lock) << lock.error();
    for (const auto& name : names) {
      NeuronRecord r;
      r.name = name;
      ASSERT_TRUE(insert_neuron(lock->connection(), r));
    }
  }
  std::vector<std::string> names_in(const fs::path& path) {
    auto c = init_database(path.string());
    if (!c) throw std::runtime_error(c.error());
    std::vector<std::string> names;
    auto neurons = list_neurons(*c);
    if (!neurons) throw std::runtime_error(neurons.error());
    for (const auto& n : *neurons) names.push_back(n.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DatabaseFiles, ExtensionRule) {
  EXPECT_EQ(add_missing_extension("/a/cells", "db"), "/a/cells.db");
  EXPECT_EQ(add_missing_extension("/a/.cells", "db"), "/a/.cells.db");
  for (const char* kept : {"/a/cells.sqlite", "/a/cells.txt", "/a/cells."}) {
    EXPECT_EQ(add_missing_extension(kept, "db"), kept);
  }
}

// ".db" is added before the replace question: a dialog that asks none (the answers of a headless run)
// never has the program replace a database the user named without its extension.
TEST_F(DatabaseFiles, CreateAndSaveAsNeverReplaceADatabaseUnasked) {
  const fs::path lab = temp_ / "lab.db";
  {
    auto c = init_database(lab.string());
    ASSERT_TRUE(c);
    NeuronRecord r;
    r.name = "kept";
    insert_neuron(*c, r);
  }
  dialogs_.save_answer = (temp_ / "open").string();
  ASSERT_EQ(call("create_database_file"), (temp_ / "open.db").string());
  for (const char* command : {"create_database_file", "save_database_as"}) {
    SCOPED_TRACE(command);
    dialogs_.save_answer = (temp_ / "lab").string();
    EXPECT_EQ(call_error(command),
              "Not saved: " + lab.string() + " already exists, and the dialog did not ask whether to replace it");
    EXPECT_EQ(names_in(lab), std::vector<std::string>{"kept"});
    EXPECT_EQ(call("get_database_path"), (temp_ / "open.db").string());
  }
}

TEST_F(DatabaseFiles, CreateMakesAnEmptyCurrentDatabaseAndSwitchesToIt) {
  dialogs_.save_answer = (temp_ / "new" / "cells").string();
  json answer = call("create_database_file");
  fs::path made = temp_ / "new" / "cells.db";
  EXPECT_EQ(answer, made.string());
  EXPECT_EQ(dialogs_.asked_name, "neurons.db");
  ASSERT_EQ(dialogs_.asked_filters.size(), 1u);
  EXPECT_EQ(dialogs_.asked_filters[0].name, "SQLite Database");
  EXPECT_EQ(dialogs_.asked_filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3"}));
  EXPECT_EQ(call("get_database_path"), made.string());
  EXPECT_TRUE(names_in(made).empty());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "new"), fs::directory_iterator{}), 1);
}

TEST_F(DatabaseFiles, CreateOverAnotherFileReplacesItAndItsLog) {
  fs::path old_db = temp_ / "old.db";
  {
    auto c = init_database(old_db.string());
    ASSERT_TRUE(c);
    NeuronRecord r;
    r.name = "x";
    insert_neuron(*c, r);
  }
  write_text(temp_ / "old.db-wal", "stale log");
  dialogs_.save_answer = old_db.string();
  EXPECT_EQ(call("create_database_file"), old_db.string());
  EXPECT_FALSE(fs::exists(temp_ / "old.db-wal"));
  EXPECT_TRUE(names_in(old_db).empty());
}

TEST_F(DatabaseFiles, CreateAndSaveAsRefuseTheOpenDatabaseInAnySpelling) {
  fs::path open_db = temp_ / "work" / "open.db";
  use_database_with(open_db, {"precious"});
  fs::create_directories(temp_ / "links");
  fs::create_symlink(open_db, temp_ / "links" / "alias.db");
  for (std::string spelling : {open_db.string(), (temp_ / "work" / "." / ".." / "work" / "open.db").string(),
                               (temp_ / "links" / "alias.db").string()}) {
    dialogs_.save_answer = spelling;
    EXPECT_EQ(call_error("create_database_file"),
              "Cannot replace the open database. Choose a different file.")
        << spelling;
    EXPECT_EQ(call_error("save_database_as"), "Cannot save to the same location. Choose a different file.")
        << spelling;
  }
  // Without its extension the name is completed to the open one's, which a dialog that asks nothing
  // refuses before the command sees it.
  dialogs_.save_answer = (temp_ / "work" / "open").string();
  for (const char* command : {"create_database_file", "save_database_as"}) {
    EXPECT_EQ(call_error(command), "Not saved: " + open_db.string() +
                                       " already exists, and the dialog did not ask whether to replace it");
  }
  // The default database (no path set) is protected too.
  ASSERT_TRUE(set_database_path(db(), open_db));
  EXPECT_EQ(names_in(open_db), std::vector<std::string>{"precious"});
  // A relative spelling from the current folder.
  fs::path here = fs::current_path();
  fs::current_path(temp_);
  dialogs_.save_answer = "work/open.db";
  EXPECT_EQ(call_error("save_database_as"), "Cannot save to the same location. Choose a different file.");
  fs::current_path(here);
  EXPECT_EQ(names_in(open_db), std::vector<std::string>{"precious"});
}

TEST_F(DatabaseFiles, SaveAsCopiesRowsStillInTheLogAndSwitchesToTheCopy) {
  fs::path open_db = temp_ / "a.db";
  use_database_with(open_db, {"n1", "n2", "n3"});
  ASSERT_TRUE(fs::exists(temp_ / "a.db-wal"));
  dialogs_.save_answer = (temp_ / "copies" / "b").string();
  EXPECT_EQ(call("save_database_as"), (temp_ / "copies" / "b.db").string());
  EXPECT_EQ(dialogs_.asked_name, "a.db");
  EXPECT_EQ(call("get_database_path"), (temp_ / "copies" / "b.db").string());
  EXPECT_EQ(names_in(temp_ / "copies" / "b.db"), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(names_in(open_db), (std::vector<std::string>{"n1", "n2", "n3"}));
}

TEST_F(DatabaseFiles, SaveAsWritesTheInMemoryDatabase) {
  auto memory = init_memory_database();
  ASSERT_TRUE(memory);
  NeuronRecord r;
  r.name = "from-memory";
  ASSERT_TRUE(insert_neuron(*memory, r));
  ASSERT_TRUE(set_database_path(db(), temp_ / "loaded-folder"));
  fs::create_directories(temp_ / "loaded-folder");
  {
    auto lock = db().lock_connection();
    ASSERT_TRUE(lock);
    lock->reset(std::make_unique<sql::Connection>(std::move(*memory)));
  }
  ASSERT_TRUE(set_in_memory(db(), true));
  json status = call("get_database_status");
  EXPECT_EQ(status["isOpen"], true);
  EXPECT_EQ(status["isInMemory"], true);
  EXPECT_EQ(status["path"], (temp_ / "loaded-folder").string());
  EXPECT_TRUE(status["neuronCount"].is_null());

  dialogs_.save_answer = (temp_ / "saved.db").string();
  EXPECT_EQ(call("save_database_as"), (temp_ / "saved.db").string());
  EXPECT_EQ(names_in(temp_ / "saved.db"), std::vector<std::string>{"from-memory"});
  EXPECT_FALSE(is_in_memory(db()));
}

TEST_F(DatabaseFiles, SaveAsReplacesAnExistingTargetOnlyWhenTheCopyIsComplete) {
  use_database_with(temp_ / "a.db", {"new"});
  fs::path target = temp_ / "target.db";
  {
    auto c = init_database(target.string());
    NeuronRecord r;
    r.name = "old";
    insert_neuron(*c, r);
  }
  write_text(temp_ / "target.db-shm", "stale");
  dialogs_.save_answer = target.string();
  EXPECT_EQ(call("save_database_as"), target.string());
  EXPECT_FALSE(fs::exists(temp_ / "target.db-shm"));
  EXPECT_EQ(names_in(target), std::vector<std::string>{"new"});

  // A folder at the target is never removed.
  fs::create_directories(temp_ / "folder.db" / "inside");
  dialogs_.save_answer = (temp_ / "folder.db").string();
  EXPECT_EQ(call_error("save_database_as").rfind("Failed to remove existing file: ", 0), 0u);
  EXPECT_TRUE(fs::exists(temp_ / "folder.db" / "inside"));

  // Nor is a FIFO or a device, or a link to one: renaming over it would leave a regular file in its place.
  const fs::path fifo = temp_ / "fifo.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, temp_ / "link.db");
  fs::create_symlink("/dev/null", temp_ / "null.db");
  std::vector<fs::path> targets{fifo, temp_ / "link.db", temp_ / "null.db"};
  const fs::path device = temp_ / "device.db";
  const auto no_device = make_character_device(device);
  if (!no_device) targets.push_back(device);
  for (const fs::path& path : targets) {
    SCOPED_TRACE(path.string());
    dialogs_.save_answer = path.string();
    EXPECT_EQ(call_error("save_database_as"), "Failed to remove existing file: " + path.string() + " is not a regular file");
    EXPECT_EQ(call_error("create_database_file"),
              "Failed to remove existing file: " + path.string() + " is not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(temp_ / "link.db"));
  if (no_device) GTEST_SKIP() << *no_device;
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
}

TEST_F(DatabaseFiles, DialogCancelledUrlAndClosedChannel) {
  dialogs_.save_answer.reset();
  EXPECT_TRUE(call("create_database_file").is_null());
  EXPECT_TRUE(call("save_database_as").is_null());
  EXPECT_TRUE(call("select_database_file").is_null());
  dialogs_.open_answer = "/some/where.db";
  EXPECT_EQ(call("select_database_file"), "/some/where.db");
  dialogs_.open_answer = "sftp://host/x.db";
  EXPECT_EQ(call("select_database_file"), "sftp://host/x.db");
  dialogs_.save_answer = "sftp://host/x.db";
  EXPECT_EQ(call_error("create_database_file"), "URL paths not supported: sftp://host/x.db");
  EXPECT_EQ(call_error("save_database_as"), "URL paths not supported: sftp://host/x.db");
  dialogs_.closes = true;
  EXPECT_EQ(call_error("create_database_file"), "channel closed");
  EXPECT_EQ(call_error("select_database_file"), "channel closed");
}

TEST_F(DatabaseFiles, OpenCloseAndStatus) {
  EXPECT_EQ(
      call("get_database_status"),
      json::parse(
          R"({"isOpen":false,"path":null,"isInMemory":false,"hasUnsavedChanges":false,"neuronCount":null})"));
  std::string missing = (temp_ / "missing.db").string();
  EXPECT_EQ(call_error("open_database", {{"dbPath", missing}}), "Database file does not exist: " + missing);

  fs::path three = temp_ / "three.db";
  {
    auto c = init_database(three.string());
    for (const char* name : {"a", "b", "c"}) {
      NeuronRecord r;
      r.name = name;
      r.is_active = std::string(name) != "c";
      ASSERT_TRUE(insert_neuron(*c, r));
    }
  }
  EXPECT_EQ(call("open_database", {{"dbPath", three.string()}}), three.string());
  json status = call("get_database_status");
  EXPECT_EQ(status["isOpen"], true);
  EXPECT_EQ(status["path"], three.string());
  EXPECT_EQ(status["neuronCount"], 3);

  ASSERT_TRUE(mark_unsaved_changes(db()));
  EXPECT_EQ(call("get_database_status")["hasUnsavedChanges"], true);
  EXPECT_EQ(call_error("close_database"),
            "Database has unsaved changes. Save or discard changes before closing.");
  EXPECT_EQ(call("get_database_path"), three.string());
  EXPECT_TRUE(call("clear_database_changes").is_null());
  EXPECT_TRUE(call("close_database").is_null());
  EXPECT_EQ(call("get_database_status")["isOpen"], false);
  EXPECT_EQ(call("get_database_path"), (temp_ / "xdg" / "selvane" / "neurons.db").string());
  EXPECT_EQ(names_in(three).size(), 3u);
}

// A create that fails after the open database was found free to go (its target cannot be made) keeps
// that database open as it was: an in-memory one is not lost with its connection.
TEST_F(DatabaseFiles, ACreateThatFailsKeepsTheOpenDatabase) {
  write_text(temp_ / "not-a-folder", "a file");
  write_text(temp_ / "browsed" / "b0.swc", kSmallSwc);
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "a file");
    if (in_memory) {
      ASSERT_EQ(call("load_directory_to_memory", {{"directoryPath", (temp_ / "browsed").string()}})["importedCount"],
                1);
    } else {
      use_database_with(temp_ / "open.db", {"kept"});
    }
    dialogs_.save_answer = (temp_ / "not-a-folder" / "new.db").string();
    EXPECT_TRUE(call_error("create_database_file").starts_with("Failed to create directory: "));
    EXPECT_EQ(is_in_memory(db()), in_memory);
    EXPECT_EQ(call("list_neurons_db")["neurons"][0]["name"], in_memory ? "b0" : "kept");
  }
}

// A close sent while an import into a folder loaded into memory still runs waits for the import, and
// is refused once the import has marked its neurons as unsaved, as the same close sent after it is.
// Before, the close read the mark before it waited: it then closed the in-memory database, and the
// imported neurons were gone.
TEST_F(DatabaseFiles, ACloseThatWaitedForAnImportSeesTheChangesItMarked) {
  const fs::path browsed = temp_ / "browsed";
  const fs::path more = temp_ / "more";
  write_text(browsed / "b0.swc", kSmallSwc);
  for (int i = 0; i < 3; ++i) write_text(more / fmt::format("m{}.swc", i), kFourCompartmentSwc);
  ASSERT_EQ(call("load_directory_to_memory", {{"directoryPath", browsed.string()}})["importedCount"], 1);
  ASSERT_FALSE(has_unsaved_changes(db()));
  const json batch = call("add_import_batch", {{"directoryPath", more.string()}});
  json ids = json::array();
  for (const json& file : batch["files"]) ids.push_back(file["id"]);

  auto sink = std::make_shared<HoldingSink>("import-progress", "\"storing\"");
  std::optional<desktop::Reply> imported;
  std::thread import([&] {
    imported = invoke_command_sync(*state_, "import_files", {{"request", {{"fileIds", ids}}}}, sink);
  });
  ASSERT_TRUE(sink->wait_until_held());
  WatchedCall close(*state_, "close_database", json::object());
  ASSERT_TRUE(close.wait_until_waiting_or_answered());
  sink->release();
  import.join();
  const desktop::Reply closed = close.join();

  ASSERT_TRUE(imported && imported->ok);
  EXPECT_EQ(json::parse(imported->body)["importedCount"], 3) << imported->body;
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.body, "Database has unsaved changes. Save or discard changes before closing.");
  EXPECT_TRUE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 4);
}

// A file that SQLite cannot read as a database (a reconstruction, a text, a folder), anything that is
// not a regular file (a FIFO, a device node under a database's name, a link to /dev/null), or a
// journal of the open database, is refused by name; the open database stays open and the file is not
// touched. Before, the open answered success, closed the open database, and every later command
// failed ("Failed to initialize database: disk I/O error" after opening a device).
// An empty file and an SQLite file without the neuron tables are databases: they get the tables.
TEST_F(DatabaseFiles, OpeningWhatIsNoDatabaseKeepsTheOpenOne) {
  const fs::path open_db = temp_ / "open.db";
  use_database_with(open_db, {"kept"});
  const fs::path swc = temp_ / "cell.swc";
  fs::copy_file(fs::path(SELVANE_DATA_DIR) / "neurom/simple.swc", swc);
  const fs::path notes = temp_ / "notes.db";
  write_text(notes, std::string(200, 'n'));
  fs::create_directories(temp_ / "folder.db");
  const fs::path fifo = temp_ / "fifo.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path null_link = temp_ / "null.db";
  fs::create_symlink("/dev/null", null_link);
  struct Case {
    fs::path path;
    std::string error;
  };
  const auto not_regular = [](const fs::path& path) {
    return "Failed to open database " + path.string() + ": " + path.string() + " is not a regular file";
  };
  std::vector<Case> cases{
      {swc, "Failed to open database " + swc.string() + ": file is not a database"},
      {notes, "Failed to open database " + notes.string() + ": file is not a database"},
      {temp_ / "folder.db",
       "Failed to open database " + (temp_ / "folder.db").string() + ": unable to open database file"},
      {fifo, not_regular(fifo)},
      {null_link, not_regular(null_link)},
      {open_db.string() + "-wal",
       open_db.string() +
           "-wal is an open neuron database (or one of its journal files): it is not opened as a file"},
  };
  const fs::path device = temp_ / "device.db";
  const auto no_device = make_character_device(device);
  if (!no_device) cases.push_back({device, not_regular(device)});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path.string());
    // The open database's log is never opened beside SQLite, not even here.
    const bool compare = fs::is_regular_file(k.path) && !k.path.string().ends_with("-wal");
    const std::string before = compare ? read_text(k.path) : "";
    EXPECT_EQ(call_error("open_database", {{"dbPath", k.path.string()}}), k.error);
    if (compare) {
      EXPECT_EQ(read_text(k.path), before);
    }
    EXPECT_FALSE(fs::exists(k.path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(k.path.string() + "-journal"));
    EXPECT_EQ(call("get_database_path"), open_db.string());
    const json listed = call("list_neurons_db")["neurons"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "kept");
  }

  const fs::path empty = temp_ / "empty.db";
  write_text(empty, "");
  const fs::path foreign = temp_ / "foreign.sqlite";
  {
    auto c = sql::Connection::open(foreign.string());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x');"));
  }
  for (const fs::path& path : {empty, foreign}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(call("open_database", {{"dbPath", path.string()}}), path.string());
    EXPECT_EQ(call("list_neurons_db")["neurons"].size(), 0u);
    EXPECT_EQ(call("get_database_status")["neuronCount"], 0);
  }
  if (no_device) GTEST_SKIP() << *no_device;
}

// The open database's log, index and journal are no place for a new database or a copy: renaming a
// file over the live log lost its committed rows, and the open database was gone.
TEST_F(DatabaseFiles, CreateAndSaveAsRefuseTheOpenDatabasesJournals) {
  const fs::path open_db = temp_ / "open.db";
  use_database_with(open_db, {"precious"});
  ASSERT_TRUE(fs::exists(open_db.string() + "-wal"));
  ASSERT_TRUE(fs::exists(open_db.string() + "-shm"));
  struct stat wal_before {};
  ASSERT_EQ(::stat((open_db.string() + "-wal").c_str(), &wal_before), 0);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string target = open_db.string() + suffix;
    SCOPED_TRACE(target);
    const std::string refused =
        target + " is an open neuron database (or one of its journal files): it is not opened as a file";
    dialogs_.save_answer = target;
    EXPECT_EQ(call_error("create_database_file"), refused);
    EXPECT_EQ(call_error("save_database_as"), refused);
  }
  EXPECT_FALSE(fs::exists(open_db.string() + "-journal"));
  struct stat wal_after {};
  ASSERT_EQ(::stat((open_db.string() + "-wal").c_str(), &wal_after), 0);
  EXPECT_EQ(wal_after.st_ino, wal_before.st_ino);
  EXPECT_EQ(call("get_database_status")["isOpen"], true);
  EXPECT_EQ(call("get_database_path"), open_db.string());
  EXPECT_EQ(call("list_neurons_db")["neurons"][0]["name"], "precious");
}

}  // namespace
}  // namespace selvane::desktop::testing
