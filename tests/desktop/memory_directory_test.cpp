/*
 * Tests the load_directory_to_memory command against a fixture whose file database already holds
 * one imported neuron. Each test copies reconstructions from the shared data folder into temporary
 * folders, loads a folder, and then checks three things: the reply JSON, the database status, and
 * the rows in whatever connection is open afterwards. The file database is sometimes reopened
 * directly to show the load never wrote to it. The cases cover refused paths, files that fail
 * beside files that load, duplicate stems, replacement by a second load, a backslash in a file
 * name, and cancellation before any file is read.
 */
#include <gtest/gtest.h>

#include "desktop/memory_directory.h"
#include "maintenance_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

class MemoryDirectory : public MaintenanceTest {
 protected:
  // The file database gets one neuron, "on_disk", from the "disk" folder, so a total of 1 in
  // list_neurons_db shows the file database is still open, and any other total shows it was
  // replaced.
  void SetUp() override {
    MaintenanceTest::SetUp();
    file_db_ = temp_ / "file.db";
    use_database(file_db_);
    ASSERT_EQ(import_as({{"on_disk", "neurom/simple.swc"}}, "disk")["importedCount"], 1);
  }
  // Copies without importing, so the load command is the only code that reads these files; the
  // parent folder is created first because copy_file does not create it.
  void copy_data(const std::string& relative, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(data_file(relative), target, fs::copy_options::overwrite_existing);
  }
  // Subdirectories are off unless asked for; the reply is the command's parsed JSON.
  json load(const fs::path& directory, bool subdirectories = false) {
    return call("load_directory_to_memory",
                {{"directoryPath", directory.string()}, {"includeSubdirectories", subdirectories}});
  }
  fs::path file_db_;
};

TEST_F(MemoryDirectory, RefusalsLeaveTheOpenDatabase) {
  fs::create_directories(temp_ / "empty");
  write_text(temp_ / "empty" / "notes.txt", "no reconstructions here");
  // Both refusals answer with the full object: every count zero, empty lists, the message in
  // "error" and isInMemory false.
  for (const auto& [path, error] : {std::pair{temp_ / "missing", "Directory does not exist"},
                                    std::pair{temp_ / "empty", "No SWC files found in directory"}}) {
    EXPECT_EQ(load(path), json::parse(R"({"success":false,"importedCount":0,"skippedCount":0,"skipped":[],)"
                                      R"("failedCount":0,"errors":[],"error":")" +
                                      std::string(error) + R"(","isInMemory":false})"));
  }
  // A path to a file instead of a folder fails when the directory is read; only the message prefix
  // is checked.
  json reply = load(temp_ / "disk" / "on_disk.swc");
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Failed to read directory: ")) << reply;
  // After all three refusals the file database is still the open one, with its single neuron.
  EXPECT_FALSE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 1);
}

TEST_F(MemoryDirectory, EachFileBecomesOneFullTreeAndNothingReachesTheDisk) {
  const fs::path folder = temp_ / "browse";
  copy_data("neurom/simple.swc", folder / "first.swc");
  copy_data("neurom/Neuron.swc", folder / "second.swc");
  // The .swc extension gets the file picked up, but its content fails to parse; the error is
  // prefixed with the file stem "broken".
  write_text(folder / "broken.swc", "this is not an SWC line\n");

  json reply = load(folder);
  // One failed file does not make the load fail: success stays true and error stays null, while
  // the failure is counted in failedCount and errors.
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["importedCount"], 2);
  ASSERT_EQ(reply["errors"].size(), 1u);
  EXPECT_TRUE(reply["errors"][0].get<std::string>().starts_with("broken: Parse error: "))
      << reply["errors"][0];
  EXPECT_EQ(reply["failedCount"], 1);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(reply["isInMemory"], true);

  json status = call("get_database_status");
  EXPECT_EQ(status["isInMemory"], true);
  // For an in-memory database the status path is the loaded folder, not a database file.
  EXPECT_EQ(status["path"], folder.string());
  {
    // The file database keeps its one neuron; none of the loaded files went there.
    auto c = sql::Connection::open(file_db_.string());
    ASSERT_TRUE(c);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM neurons"), 1);
  }

  // with_connection returns whatever the body returns, so the lambda ends with a dummy 0.
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM neurons"), 2);  // the broken file left no row
    EXPECT_EQ(count(c,
                    "SELECT COUNT(*) FROM dendritic_structures WHERE name = 'full' AND structure_type = "
                    "'full_tree'"),
              2);
    // The memory load stores no persistent quadrics and no vertex or edge quadric rows; the only
    // quadric rows are the three per structure checked below.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM persistent_quadrics"), 0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM quadric_matrices WHERE entity_type IN ('vertex', 'edge')"), 0);
    // Both files number their samples from 1; the structure id keeps the rows apart.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM vertices WHERE id LIKE '%-1'"), 2);
    // Both trees store the plain sample number "1" as their root, so there is a single distinct
    // value.
    EXPECT_EQ(count(c, "SELECT COUNT(DISTINCT root_vertex_id) FROM dendritic_structures"), 1);
    EXPECT_EQ(text(c, "SELECT root_vertex_id FROM dendritic_structures LIMIT 1"), "1");
    // Structure ids 1 and 2 assume the fresh in-memory database numbers its structures from 1.
    for (std::int64_t structure : {1, 2}) {
      const std::string s = std::to_string(structure);
      EXPECT_EQ(count(c, "SELECT COUNT(*) FROM quadric_matrices WHERE entity_id = '" + s + "'"), 3);
      // The counts cached on each structure must agree with the rows actually stored in vertices
      // and edges.
      EXPECT_EQ(count(c, "SELECT num_vertices FROM dendritic_structures WHERE id = " + s),
                count(c, "SELECT COUNT(*) FROM vertices WHERE structure_id = " + s));
      EXPECT_EQ(count(c, "SELECT num_edges FROM dendritic_structures WHERE id = " + s),
                count(c, "SELECT COUNT(*) FROM edges WHERE structure_id = " + s));
    }
    // source_file holds the full path of the copied file, not only its stem.
    EXPECT_EQ(text(c, "SELECT source_file FROM neurons WHERE name = 'first'"),
              (folder / "first.swc").string());
    return 0;
  });

  // A second load replaces the first.
  const fs::path other = temp_ / "other";
  copy_data("neurom/point_soma.swc", other / "third.swc");
  // The second folder holds one file, and afterwards only its neuron, "third", is listed.
  EXPECT_EQ(load(other)["importedCount"], 1);
  json names = call("list_neurons_db")["neurons"];
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0]["name"], "third");
}

// On a POSIX path a backslash is an ordinary character, so the stored source path must keep
// "left\right.swc" as one file name.
TEST_F(MemoryDirectory, SourcePathKeepsABackslashInTheName) {
  const fs::path folder = temp_ / "names";
  copy_data("neurom/simple.swc", folder / "left\\right.swc");
  EXPECT_EQ(load(folder)["importedCount"], 1);
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(text(c, "SELECT source_file FROM neurons"), (folder / "left\\right.swc").string());
    return 0;
  });
}

TEST_F(MemoryDirectory, FailuresOfEveryKindStillReplaceTheDatabase) {
  // The same stem twice: the second file meets the unique name.
  copy_data("neurom/simple.swc", temp_ / "twice" / "a" / "cell.swc");
  copy_data("neurom/simple.swc", temp_ / "twice" / "b" / "cell.swc");
  // With subdirectories on, both a/cell.swc and b/cell.swc are found; neuron names come from the
  // stem, so the second file breaks the unique neuron name and is reported with that exact
  // message.
  json reply = load(temp_ / "twice", true);
  EXPECT_EQ(reply["importedCount"], 1);
  EXPECT_EQ(reply["errors"],
            json::array({"cell: Failed to create neuron - UNIQUE constraint failed: neurons.name"}));

  // Every file fails: no success, no error, but the in-memory database is in place.
  write_text(temp_ / "bad" / "x.swc", "garbage\n");
  // The folder could be read, so error stays null even though no file loaded and success is false.
  reply = load(temp_ / "bad");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(reply["isInMemory"], true);
  // Even with nothing imported, the in-memory database has replaced the file database and is
  // empty.
  EXPECT_TRUE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 0);
}

TEST_F(MemoryDirectory, CancellationBeforeTheFirstFileLeavesAnEmptyMemoryDatabase) {
  copy_data("neurom/simple.swc", temp_ / "browse" / "first.swc");
  // The helper holds the connection lock so the command blocks, then presses Stop. The single file
  // is counted as failed with the cancel message, and isInMemory is true because the switch to
  // memory was already in place.
  json reply =
      call_cancelled_at_start("load_directory_to_memory", {{"directoryPath", (temp_ / "browse").string()}});
  EXPECT_EQ(reply,
            json::parse(R"({"success":false,"importedCount":0,"skippedCount":0,"skipped":[],"failedCount":1,)"
                        R"("errors":["Operation cancelled by user"],"error":"Operation cancelled",)"
                        R"("isInMemory":true})"));
  EXPECT_TRUE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 0);
}

}  // namespace
}  // namespace selvane::desktop::testing
