#include "desktop/database/database_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../database_test_support.h"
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
  EXPECT_EQ(apply_database_extension("/a/cells"), fs::path("/a/cells.db"));
  EXPECT_EQ(apply_database_extension("/a/.cells"), fs::path("/a/.cells.db"));
  for (const char* kept : {"/a/cells.sqlite", "/a/cells.txt", "/a/cells."}) {
    EXPECT_EQ(apply_database_extension(kept), fs::path(kept));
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
                               (temp_ / "links" / "alias.db").string(), (temp_ / "work" / "open").string()}) {
    dialogs_.save_answer = spelling;
    EXPECT_EQ(call_error("create_database_file"),
              "Cannot replace the open database. Choose a different file.")
        << spelling;
    EXPECT_EQ(call_error("save_database_as"), "Cannot save to the same location. Choose a different file.")
        << spelling;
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

  // Nor is a FIFO, or a link to one: renaming over it would leave a regular file in its place.
  const fs::path fifo = temp_ / "fifo.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, temp_ / "link.db");
  for (const fs::path& path : {fifo, temp_ / "link.db"}) {
    dialogs_.save_answer = path.string();
    EXPECT_EQ(call_error("save_database_as"), "Failed to remove existing file: " + path.string() + " is not a regular file");
    EXPECT_EQ(call_error("create_database_file"),
              "Failed to remove existing file: " + path.string() + " is not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(temp_ / "link.db"));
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

  // Opening a file that is no database is accepted; the first use reports it.
  fs::path notes = temp_ / "notes.db";
  write_text(notes, std::string(200, 'n'));
  EXPECT_EQ(call("open_database", {{"dbPath", notes.string()}}), notes.string());
  EXPECT_EQ(call("get_database_status")["neuronCount"], nullptr);
  EXPECT_EQ(call_error("check_evolving_quadrics"), "Failed to initialize database: file is not a database");
  EXPECT_EQ(read_text(notes), std::string(200, 'n'));
}

}  // namespace
}  // namespace selvane::desktop::testing
