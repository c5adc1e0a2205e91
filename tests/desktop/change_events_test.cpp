#include "desktop/change_events.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/dispatch.h"
#include "maintenance_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Records every event with whether the database could be reached by another command as it was sent:
// another thread tries the connection lock then (the emitting thread may hold it).
class WatchingSink : public desktop::EventSink {
 public:
  explicit WatchingSink(DatabaseState& database) : database_(database) {}
  void emit(const std::string& event, const std::string& payload_json) override {
    bool free = false;
    std::thread other([&] { free = database_.connection_part().try_lock_even_if_broken().has_value(); });
    other.join();
    std::lock_guard lock(mutex_);
    events.push_back({event, json::parse(payload_json), free});
  }
  struct Seen {
    std::string event;
    json payload;
    bool database_free;
  };
  std::vector<Seen> events;

 private:
  DatabaseState& database_;
  std::mutex mutex_;
};

class ChangeEvents : public MaintenanceTest {
 protected:
  // The reply of `name`, with the events it sent into `sink`.
  desktop::Reply run(const std::string& name, json args, const std::shared_ptr<WatchingSink>& sink) {
    return invoke(name, std::move(args), sink);
  }
};

// Every switch of the open database is told to every page with the database now open, and before
// any other command can reach that database: a page hears of it before any answer read from it.
TEST_F(ChangeEvents, EverySwitchOfDatabaseIsToldBeforeTheNewDatabaseCanBeReached) {
  const fs::path first = temp_ / "first.db";
  const fs::path made = temp_ / "made.db";
  const fs::path copy = temp_ / "copy.db";
  const fs::path folder = temp_ / "folder";
  use_database(first);
  import_as({{"one", "neurom/simple.swc"}});
  fs::create_directories(folder);
  fs::copy_file(data_file("neurom/simple.swc"), folder / "two.swc");

  struct Case {
    const char* command;
    json args;
    std::optional<std::string> save_answer;
    json payload;
  };
  const std::vector<Case> cases = {
      {"create_database_file",
       json::object(),
       made.string(),
       {{"change", "create"}, {"path", made.string()}, {"isInMemory", false}}},
      {"open_database",
       {{"dbPath", first.string()}},
       std::nullopt,
       {{"change", "open"}, {"path", first.string()}, {"isInMemory", false}}},
      {"save_database_as",
       json::object(),
       copy.string(),
       {{"change", "save_as"}, {"path", copy.string()}, {"isInMemory", false}}},
      {"load_directory_to_memory",
       {{"directoryPath", folder.string()}},
       std::nullopt,
       {{"change", "load_directory"}, {"path", folder.string()}, {"isInMemory", true}}},
      {"close_database",
       json::object(),
       std::nullopt,
       {{"change", "close"}, {"path", nullptr}, {"isInMemory", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    dialogs_.save_answer = c.save_answer;
    auto sink = std::make_shared<WatchingSink>(db());
    const desktop::Reply reply = run(c.command, c.args, sink);
    ASSERT_TRUE(reply.ok) << reply.body;
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].event, "database-changed");
    EXPECT_EQ(sink->events[0].payload, c.payload);
    EXPECT_FALSE(sink->events[0].database_free);
  }
  // What the event named is what the status reports.
  EXPECT_EQ(call("get_database_status")["isOpen"], false);
}

// A switch that does not happen is told to no one.
TEST_F(ChangeEvents, ARefusedSwitchIsNotTold) {
  use_database(temp_ / "open.db");
  const std::vector<std::pair<std::string, json>> refused = {
      {"open_database", {{"dbPath", (temp_ / "missing.db").string()}}},
      {"create_database_file", json::object()},  // the dialog is cancelled
      {"load_directory_to_memory", {{"directoryPath", (temp_ / "no-folder").string()}}},
  };
  for (const auto& [command, args] : refused) {
    SCOPED_TRACE(command);
    auto sink = std::make_shared<WatchingSink>(db());
    (void)run(command, args, sink);
    EXPECT_TRUE(sink->events.empty());
  }
  ASSERT_TRUE(mark_unsaved_changes(db()));
  auto sink = std::make_shared<WatchingSink>(db());
  EXPECT_FALSE(run("close_database", json::object(), sink).ok);
  EXPECT_TRUE(sink->events.empty());
}

// A store that names the database its page shows is refused, with nothing stored, once another
// database is open or the database was closed; named rightly (or not named) it stores as before.
TEST_F(ChangeEvents, AnImportIntoADatabaseThePageNoLongerShowsStoresNothing) {
  const fs::path shown = temp_ / "shown.db";
  const fs::path other = temp_ / "other.db";
  fs::create_directories(temp_ / "swc");
  const std::string file = (temp_ / "swc" / "cell.swc").string();
  fs::copy_file(data_file("neurom/simple.swc"), file);
  const json files = json::array({file});

  use_database(other);
  EXPECT_EQ(call_error("import_swc_files_to_db", {{"filePaths", files}, {"databasePath", shown.string()}}),
            "The open database is now " + other.string() + ", no longer " + shown.string() +
                ". Nothing was stored.");
  EXPECT_EQ(call("list_neurons_db")["neurons"].size(), 0u);

  ASSERT_TRUE(call("close_database").is_null());
  EXPECT_EQ(call_error("import_swc_files_to_db", {{"filePaths", files}, {"databasePath", shown.string()}}),
            "The database " + shown.string() + " was closed meanwhile. Nothing was stored.");
  // Nothing went into the default database either.
  EXPECT_FALSE(fs::exists(default_database_path()));

  use_database(shown);
  EXPECT_EQ(call("import_swc_files_to_db",
                 {{"filePaths", files}, {"databasePath", shown.string()}})["importedCount"],
            1);
  // The Data Loader's import of a folder's files.
  call("add_import_batch", {{"directoryPath", (temp_ / "swc").string()}});
  const json ids = json::array({call("get_loaded_files")[0]["id"]});
  use_database(other);
  EXPECT_EQ(call_error("import_files", {{"request", {{"fileIds", ids}}}, {"databasePath", shown.string()}}),
            "The open database is now " + other.string() + ", no longer " + shown.string() +
                ". Nothing was stored.");
  EXPECT_EQ(call("list_neurons_db")["neurons"].size(), 0u);
  EXPECT_EQ(call("import_files",
                 {{"request", {{"fileIds", ids}}}, {"databasePath", other.string()}})["importedCount"],
            1);
}

// The reads that follow a page's long work (the neuron list, the count of missing evolving quadrics)
// name the database the page shows: once it was closed they read nothing, the default database file
// included, which is neither opened nor made; once another is open they do not read that one.
TEST_F(ChangeEvents, AReadOfADatabaseThePageNoLongerShowsReadsNothing) {
  const fs::path shown = temp_ / "shown.db";
  const fs::path other = temp_ / "other.db";
  use_database(shown);
  ASSERT_EQ(import_as({{"cell", "neurom/simple.swc"}})["importedCount"], 1);
  const json named = {{"databasePath", shown.string()}};
  EXPECT_EQ(call("list_neurons_db", named)["neurons"].size(), 1u);
  EXPECT_EQ(call("check_evolving_quadrics", named)["hasMissingData"], true);

  ASSERT_TRUE(call("close_database").is_null());
  for (const char* read : {"list_neurons_db", "check_evolving_quadrics"}) {
    SCOPED_TRACE(read);
    EXPECT_EQ(call_error(read, named), "The database " + shown.string() + " was closed meanwhile. Nothing was read.");
  }
  EXPECT_FALSE(fs::exists(default_database_path()));

  use_database(other);
  for (const char* read : {"list_neurons_db", "check_evolving_quadrics"}) {
    SCOPED_TRACE(read);
    EXPECT_EQ(call_error(read, named),
              "The open database is now " + other.string() + ", no longer " + shown.string() + ". Nothing was read.");
  }
  EXPECT_EQ(call("list_neurons_db")["neurons"].size(), 0u);
}

// A file saved by moving a vertex is told to every page, by the path the command was given; a move
// that is refused saves nothing and tells nothing.
TEST_F(ChangeEvents, ASavedFileIsTold) {
  fs::create_directories(temp_ / "swc");
  const std::string file = (temp_ / "swc" / "cell.swc").string();
  fs::copy_file(data_file("neurom/simple.swc"), file);
  const json tree = call("load_swc_structure", {{"swcPath", file}});
  const std::string vertex = tree["vertices"][1]["id"];

  auto sink = std::make_shared<WatchingSink>(db());
  const json move = {{"filePath", file}, {"vertexId", vertex}, {"newX", 1.5}, {"newY", 2}, {"newZ", 3}};
  ASSERT_TRUE(run("update_vertex_position_and_save", move, sink).ok);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].event, "file-saved");
  EXPECT_EQ(sink->events[0].payload, json({{"path", file}}));

  auto refused = std::make_shared<WatchingSink>(db());
  json missing = move;
  missing["vertexId"] = "999999";
  EXPECT_FALSE(run("update_vertex_position_and_save", missing, refused).ok);
  EXPECT_TRUE(refused->events.empty());
}

}  // namespace
}  // namespace selvane::desktop::testing
