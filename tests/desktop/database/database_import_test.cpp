/*
 * Exercises SWC import from start to finish. Files go in through the "import_swc_files_to_db" and
 * "import_directory_to_db" commands via the fixture's call helper, or directly through
 * import_swc_files with a connection and a cancellation token. Each test then checks the JSON
 * answer and, with SQL, the rows left in neurons, dendritic_structures, vertices, edges,
 * quadric_matrices and persistent_quadrics. The fixture points the database state at a new file
 * before each test, and every helper query takes and drops the connection lock on its own.
 * Failures are forced with triggers that RAISE(ABORT) on chosen rows. A reference database, filled
 * one statement per row through the typed queries, gives the rows the import must write.
 */
#include "desktop/database/swc_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "../database_test_support.h"
#include "analysis/evolving_quadric.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/tree_queries.h"
#include "desktop/state/cancellation_state.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Root of the sample morphology files, set at build time by SELVANE_DATA_DIR; tests copy single
// files from its neurom folder or import the whole tree.
const fs::path kData = SELVANE_DATA_DIR;

// Columns are id, type, x, y, z, radius, parent; sample 1 is the root (parent -1) and sample 4 has
// two children, 5 and 6. Eight samples and seven parent links give the whole tree 8 vertices and 7
// edges, and its types read in file order give "12233344".
constexpr const char* kAllTypes = R"(# one sample of each compartment type and a branch
1 1 0 0 0 1 -1
2 2 0 -5 0 0.5 1
3 2 0 -9 1 0.5 2
4 3 4 1 0 0.5 1
5 3 8 2 0 0.5 4
6 3 8 6 1 0.5 4
7 4 0 5 0 0.5 1
8 4 0 9 2 0.5 7
)";

// Three type-3 samples in a chain, so an import stores only the whole tree and one basal
// compartment.
constexpr const char* kDendriteOnly = R"(1 3 0 0 0 1 -1
2 3 1 0 0 1 1
3 3 2 1 0 1 2
)";

// Each test gets its own database file under temp_, and helpers read it through the shared state
// that the commands use.
class DatabaseImport : public DatabaseTest {
 protected:
  // The path is only set here; the file itself is not created, which the refusal test relies on to
  // show that no command touched the database.
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(set_database_path(db(), temp_ / "import.db"));
  }
  // Paths are passed as strings in a JSON array under "filePaths", as the command expects.
  json import_files(const std::vector<fs::path>& files) {
    json list = json::array();
    for (const auto& f : files) list.push_back(f.string());
    return call("import_swc_files_to_db", {{"filePaths", list}});
  }
  // Reads one integer from a query. It serves both COUNT(*) queries and lookups of a single id.
  // The lock is dropped on return, so the next command can take it.
  std::int64_t rows(const std::string& query) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    return count(lock->connection(), query);
  }
  // Same as rows, but the first result is read as text, which suits group_concat checks.
  std::string value(const std::string& query) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    return text(lock->connection(), query);
  }
  // Runs statements on the open connection, whose lock is released before the next command.
  void execute(const std::string& sql) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    if (auto done = lock->connection().execute_batch(sql); !done) throw std::runtime_error(done.error());
  }
  // Every table that holds rows of a stored file.
  std::int64_t stored_rows() {
    return rows(
        "SELECT (SELECT COUNT(*) FROM neurons) + (SELECT COUNT(*) FROM dendritic_structures) + "
        "(SELECT COUNT(*) FROM vertices) + (SELECT COUNT(*) FROM edges) + "
        "(SELECT COUNT(*) FROM quadric_matrices) + (SELECT COUNT(*) FROM persistent_quadrics)");
  }
};

// The answer expected when a run stops before opening the database: every count zero, both lists
// empty, success false and only the error set.
json refused(const std::string& error) {
  return json{{"success", false}, {"importedCount", 0},      {"skippedCount", 0}, {"skipped", json::array()},
              {"failedCount", 0}, {"errors", json::array()}, {"error", error},    {"isInMemory", false}};
}

// Covers every refusal made before any database access: an empty list, a wrong extension, a
// directory with an .swc name, a missing file, and a file named only ".swc" that was never
// written.
TEST_F(DatabaseImport, InputsRefusedBeforeTheDatabase) {
  EXPECT_EQ(call("import_swc_files_to_db", {{"filePaths", json::array()}}), refused("No files provided"));
  write_text(temp_ / "notes.txt", "x");
  fs::create_directories(temp_ / "folder.swc");
  // Each chosen path left out is named with its reason.
  json none_valid = refused("No valid SWC files in the provided paths");
  // The errors follow the order in which the paths were given, and each one names the file by its
  // last path component.
  none_valid["errors"] = {"notes.txt: not an SWC file (only .swc files are imported)", "folder.swc: not a file",
                          "missing.swc: no such file", ".swc: no such file"};
  none_valid["failedCount"] = 4;
  EXPECT_EQ(import_files({temp_ / "notes.txt", temp_ / "folder.swc", temp_ / "missing.swc", temp_ / ".swc"}),
            none_valid);
  EXPECT_EQ(call("import_directory_to_db", {{"directoryPath", (temp_ / "nowhere").string()}}),
            refused("Directory does not exist"));
  fs::create_directories(temp_ / "empty");
  EXPECT_EQ(call("import_directory_to_db", {{"directoryPath", (temp_ / "empty").string()}}),
            refused("No SWC files found in directory"));
  json file_as_dir = call("import_directory_to_db", {{"directoryPath", (temp_ / "notes.txt").string()}});
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's message free.
  EXPECT_EQ(file_as_dir["error"].get<std::string>().rfind("Failed to read directory: ", 0), 0u)
      << file_as_dir;
  // None of the refusals above may create the database file.
  EXPECT_FALSE(fs::exists(temp_ / "import.db"));
}

// A chosen file that is not an SWC file is reported among the errors, before those of the run, and
// counts as failed; the SWC files beside it are stored.
TEST_F(DatabaseImport, AChosenFileThatIsNotSwcIsReportedWithItsReason) {
  write_text(temp_ / "in" / "a.swc", kDendriteOnly);
  write_text(temp_ / "in" / "b.swc", kDendriteOnly);
  fs::copy_file(kData / "neurom" / "sample.asc", temp_ / "in" / "sample.asc");
  // Storing a first makes it a known name, so the next run reports it by its stem "a" in skipped
  // rather than importing it again.
  ASSERT_EQ(import_files({temp_ / "in" / "a.swc"})["importedCount"], 1);
  const json r = import_files({temp_ / "in" / "a.swc", temp_ / "in" / "sample.asc", temp_ / "in" / "b.swc"});
  EXPECT_EQ(r, json::parse(R"j({"success":true,"importedCount":1,"skippedCount":1,"skipped":["a"],"failedCount":1,
      "errors":["sample.asc: not an SWC file (only .swc files are imported)"],"error":null,"isInMemory":false})j"));
}

// The upper-case ".SWC" extension is still accepted, and the neuron takes the stem "ABC".
TEST_F(DatabaseImport, StoresFullAndEachCompartmentWithTheirRows) {
  write_text(temp_ / "in" / "ABC.SWC", kAllTypes);
  write_text(temp_ / "in" / "dend.swc", kDendriteOnly);
  json r = import_files({temp_ / "in" / "ABC.SWC", temp_ / "in" / "dend.swc"});
  EXPECT_EQ(r, json::parse(R"({"success":true,"importedCount":2,"skippedCount":0,"skipped":[],"failedCount":0,
                               "errors":[],"error":null,"isInMemory":false})"));
  // Structures are created in a fixed order: the whole tree, then soma, axon, basal and apical.
  // Ordering by id shows that order.
  EXPECT_EQ(value("SELECT group_concat(s.name || ':' || s.structure_type, ',') FROM (SELECT ds.* FROM "
                  "dendritic_structures ds JOIN neurons n ON n.id = ds.neuron_id WHERE n.name = 'ABC' ORDER "
                  "BY ds.id) s"),
            "full:full,soma:soma,axon:axon,basal:basal_dendrite,apical:apical_dendrite");
  EXPECT_EQ(
      value("SELECT group_concat(s.name, ',') FROM (SELECT ds.* FROM dendritic_structures ds JOIN neurons n "
            "ON n.id = ds.neuron_id WHERE n.name = 'dend' ORDER BY ds.id) s"),
      "full,basal");
  EXPECT_EQ(value("SELECT source_file FROM neurons WHERE name = 'ABC'"), (temp_ / "in" / "ABC.SWC").string());

  // The id of ABC's whole-tree structure; vertex ids are built as "<structure id>-<sample id>", so
  // s prefixes every id below.
  std::int64_t full = rows(
      "SELECT ds.id FROM dendritic_structures ds JOIN neurons n ON n.id = ds.neuron_id "
      "WHERE n.name = 'ABC' AND ds.name = 'full'");
  std::string s = std::to_string(full);
  EXPECT_EQ(rows("SELECT num_vertices FROM dendritic_structures WHERE id = " + s), 8);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices WHERE structure_id = " + s), 8);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM edges WHERE structure_id = " + s), 7);
  // Exactly the root has no parent in the whole tree.
  EXPECT_EQ(value("SELECT group_concat(id) FROM vertices WHERE parent_id IS NULL AND structure_id = " + s),
            s + "-1");
  // Sample 5's parent in the file is 4, so its row points at "<s>-4".
  EXPECT_EQ(value("SELECT parent_id FROM vertices WHERE id = '" + s + "-5'"), s + "-4");
  // The whole tree's rows carry their samples' SWC types in file order; compartment rows carry none.
  EXPECT_EQ(
      value("SELECT group_concat(swc_type, '') FROM (SELECT swc_type FROM vertices WHERE structure_id = " +
            s + " ORDER BY rowid)"),
      "12233344");
  EXPECT_EQ(
      rows("SELECT COUNT(*) FROM vertices v JOIN dendritic_structures ds ON ds.id = v.structure_id WHERE "
           "(ds.structure_type = 'full') <> (v.swc_type IS NOT NULL)"),
      0);
  // An edge's quadric is keyed "<structure>-<vertex1>-<vertex2>", here the edge from sample 4 to
  // sample 5.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quadric_matrices WHERE entity_type = 'edge' AND entity_id = '" + s +
                 "-4-5'"),
            1);
  // The three structure-wide sums (node, complement and direction) are keyed by the bare structure
  // id and stored with their eigenvalues.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quadric_matrices WHERE entity_id = '" + s +
                 "' AND entity_type IN ('structure_node', 'structure_edge', 'structure_y_edge') AND "
                 "eigenvalue_1 IS NOT NULL"),
            3);
  EXPECT_GT(
      rows("SELECT COUNT(*) FROM persistent_quadrics WHERE quadric_mode = 'complement' AND structure_id = " +
           s),
      0);
  // A compartment tree holds its attachment vertex, which has no parent inside the compartment.
  std::int64_t basal = rows(
      "SELECT ds.id FROM dendritic_structures ds JOIN neurons n ON n.id = ds.neuron_id "
      "WHERE n.name = 'ABC' AND ds.name = 'basal'");
  EXPECT_EQ(
      rows("SELECT COUNT(*) FROM vertices v WHERE v.structure_id = " + std::to_string(basal) +
           " AND v.parent_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM vertices p WHERE p.id = v.parent_id)"),
      0);
  // Rows keep the tree's order: the attachment vertex of a compartment comes last in its list, after
  // the children that hang from it.
  EXPECT_GT(
      rows("SELECT COUNT(*) FROM vertices c JOIN vertices p ON p.id = c.parent_id WHERE p.rowid > c.rowid"),
      0);
  // A successful import into a file-backed database leaves nothing reported as unsaved.
  EXPECT_FALSE(has_unsaved_changes(db()));
}

// Two files share the stem "cell" in different folders, so one run stores one of them and skips
// the other by name.
TEST_F(DatabaseImport, SecondImportSkipsAndInactiveNamesakeIsReplaced) {
  write_text(temp_ / "a" / "cell.swc", kDendriteOnly);
  write_text(temp_ / "b" / "cell.swc", kAllTypes);
  json both =
      call("import_directory_to_db", {{"directoryPath", temp_.string()}, {"includeSubdirectories", true}});
  EXPECT_EQ(both["importedCount"], 1);
  EXPECT_EQ(both["skipped"], json::array({"cell"}));
  json again = import_files({temp_ / "a" / "cell.swc"});
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(again["skippedCount"], 1);
  EXPECT_EQ(again["importedCount"], 0);

  // Marking the neuron inactive lets a file of the same name replace it instead of being skipped.
  execute("UPDATE neurons SET is_active = 0");
  std::int64_t old_id = rows("SELECT id FROM neurons WHERE name = 'cell'");
  json replaced = import_files({temp_ / "b" / "cell.swc"});
  EXPECT_EQ(replaced["importedCount"], 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons"), 1);
  // The replacement is a new row with a new id, not an update of the old one.
  EXPECT_NE(rows("SELECT id FROM neurons WHERE name = 'cell'"), old_id);
  EXPECT_EQ(rows("SELECT is_active FROM neurons"), 1);
  // Five structures remain: the replacement's whole tree and its four compartments. None of the
  // old neuron's structures are left.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures"), 5);
  EXPECT_EQ(
      rows("SELECT COUNT(*) FROM vertices v WHERE NOT EXISTS (SELECT 1 FROM dendritic_structures s WHERE "
           "s.id = v.structure_id)"),
      0);
  EXPECT_EQ(
      rows("SELECT COUNT(*) FROM quadric_matrices WHERE entity_id LIKE '" + std::to_string(old_id) + "-%'"),
      0);
}

TEST_F(DatabaseImport, UnreadableFileLeavesNoRowAndCanBeImportedOnceFixed) {
  // The second line has "oops" where x should be, so parsing fails before any row is written.
  write_text(temp_ / "broken.swc", "1 3 0 0 0 1 -1\n2 3 oops 0 0 1 1\n");
  json r = import_files({temp_ / "broken.swc"});
  EXPECT_EQ(r["importedCount"], 0);
  EXPECT_EQ(r["failedCount"], 1);
  // With no file stored and one failed, the run as a whole reports failure.
  EXPECT_EQ(r["success"], false);
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0].get<std::string>().rfind("broken: Failed to load SWC: Parse error: ", 0), 0u) << r;
  EXPECT_EQ(stored_rows(), 0);
  // A failed file is not recorded as a known name, so once fixed it is imported rather than
  // skipped.
  write_text(temp_ / "broken.swc", kDendriteOnly);
  EXPECT_EQ(import_files({temp_ / "broken.swc"})["importedCount"], 1);
}

TEST_F(DatabaseImport, FailureMidwayLeavesNothingAndKeepsTheInactiveNamesake) {
  write_text(temp_ / "cell.swc", kAllTypes);
  write_text(temp_ / "good.swc", kDendriteOnly);
  // The inactive namesake with species 'kept' must survive the failed replacement. The trigger
  // refuses 'apical', which is the last structure created, so the failure comes after the neuron,
  // whole tree and three compartments were already written.
  execute(
      "INSERT INTO neurons (name, is_active, species) VALUES ('cell', 0, 'kept');"
      "CREATE TRIGGER no_apical BEFORE INSERT ON dendritic_structures WHEN NEW.name = 'apical' "
      "BEGIN SELECT RAISE(ABORT, 'apical refused'); END;");
  // Counts only the namesake's neuron row, since nothing else is stored yet.
  std::int64_t before = stored_rows();
  json r = import_files({temp_ / "cell.swc", temp_ / "good.swc"});
  EXPECT_EQ(r["importedCount"], 1);
  EXPECT_EQ(r["failedCount"], 1);
  EXPECT_EQ(r["errors"], json::array({"cell: Failed to create apical structure: apical refused"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE name = 'cell' AND is_active = 0 AND species = 'kept'"),
            1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE name = 'cell'"), 1);
  std::int64_t good_rows = rows("SELECT COUNT(*) FROM neurons WHERE name = 'good'");
  EXPECT_EQ(good_rows, 1);
  // Only the good file's rows were added.
  std::int64_t good_total = rows(
      "SELECT 1 + (SELECT COUNT(*) FROM dendritic_structures) + (SELECT COUNT(*) FROM vertices) + "
      "(SELECT COUNT(*) FROM edges) + (SELECT COUNT(*) FROM quadric_matrices) + "
      "(SELECT COUNT(*) FROM persistent_quadrics)");
  EXPECT_EQ(stored_rows(), before + good_total);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures ds JOIN neurons n ON n.id = ds.neuron_id "
                 "WHERE n.name = 'cell'"),
            0);
}

// A row SQLite refuses well inside a group of many vertex rows: the rows of the group before it, and
// every other row of the file, go with the file.
TEST_F(DatabaseImport, ARowRefusedInsideAGroupLeavesNoRowOfItsFile) {
  std::string text = "1 3 0 0 0 1 -1\n";
  // A 150-sample chain where sample 100 alone has x = 7.5, so the trigger refuses a row deep
  // inside the file's vertex rows.
  for (int i = 2; i <= 150; ++i) text += fmt::format("{} 3 {} 0 0 1 {}\n", i, i == 100 ? "7.5" : "1", i - 1);
  write_text(temp_ / "midway.swc", text);
  write_text(temp_ / "good.swc", kDendriteOnly);
  execute("CREATE TRIGGER refuse_row BEFORE INSERT ON vertices WHEN NEW.x = 7.5 BEGIN "
          "SELECT RAISE(ABORT, 'row refused'); END;");
  json r = import_files({temp_ / "midway.swc", temp_ / "good.swc"});
  EXPECT_EQ(r["importedCount"], 1);
  ASSERT_EQ(r["errors"].size(), 1u);
  // The error names the file by its stem and carries SQLite's message from the trigger.
  EXPECT_NE(r["errors"][0].get<std::string>().find("midway: "), std::string::npos) << r.dump();
  EXPECT_NE(r["errors"][0].get<std::string>().find("row refused"), std::string::npos) << r.dump();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE name = 'midway'"), 0);
  // Every stored vertex belongs to the good file.
  EXPECT_GT(rows("SELECT COUNT(*) FROM vertices"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices v JOIN dendritic_structures s ON s.id = v.structure_id JOIN "
                 "neurons n ON n.id = s.neuron_id WHERE n.name = 'good'"),
            rows("SELECT COUNT(*) FROM vertices"));
}

TEST_F(DatabaseImport, FileBreakingAReferenceFailsAloneInItsBatch) {
  write_text(temp_ / "a.swc", kDendriteOnly);
  write_text(temp_ / "cell.swc", kAllTypes);
  write_text(temp_ / "z.swc", kDendriteOnly);
  // An edge to vertices that do not exist: only a deferred foreign-key check can refuse it.
  execute(
      "CREATE TRIGGER dangling AFTER INSERT ON dendritic_structures WHEN NEW.name = 'apical' BEGIN "
      "INSERT INTO edges (structure_id, vertex1_id, vertex2_id) VALUES (NEW.id, 'none-1', 'none-2'); "
      "END;");
  json r = import_files({temp_ / "a.swc", temp_ / "cell.swc", temp_ / "z.swc"});
  EXPECT_EQ(r["importedCount"], 2);
  // a and z, before and after cell in the list, are both stored. Only cell's error is reported.
  EXPECT_EQ(r["errors"], json::array({"cell: Failed to create neuron: FOREIGN KEY constraint failed"}));
  EXPECT_EQ(value("SELECT group_concat(name, ',') FROM (SELECT name FROM neurons ORDER BY id)"), "a,z");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM edges WHERE vertex1_id = 'none-1'"), 0);
  // a and z hold a whole tree and a basal compartment each, so four structures; none of cell's
  // remain.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures"), 4);
}

// Every file's rows go straight into the batch's transaction: inside a savepoint opened after earlier
// files of the same transaction, each group of rows walks all that the savepoint holds (a second file
// of 50,000 samples took ten times as long as both alone).
TEST_F(DatabaseImport, RowsOfEveryFileGoStraightIntoTheBatchWithoutASavepoint) {
  // Calls import_swc_files directly on its own connection, without the command layer, so the watch
  // can see every row write the import makes.
  const fs::path path = temp_ / "watched.db";
  auto c = init_database(path.string());
  ASSERT_TRUE(c) << c.error();
  std::vector<fs::path> files;
  for (const char* name : {"a", "b", "c"}) {
    files.push_back(temp_ / fmt::format("{}.swc", name));
    write_text(files.back(), kAllTypes);
  }
  // The watch is attached before the import starts, so all three files' writes are counted.
  SavepointWatch watch(*c);
  ImportDirectoryResult r = import_swc_files(*c, files, CancellationToken());
  EXPECT_EQ(r.imported_count, 3u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_GE(watch.row_writes(), 30);  // 3 files x 5 structures x vertices and edges
  EXPECT_EQ(watch.row_writes_in_savepoints(), 0);
}

// A file failing after others of its batch: the batch is rolled back and the others are stored again,
// each alone, with the ids and rows they had (an inactive namesake replaced again), and the files
// after it go on.
TEST_F(DatabaseImport, AFileFailingAfterOthersOfItsBatchLeavesThemStored) {
  // All four files hold kAllTypes, so every stored file has five structures and the same vertex
  // count.
  for (const char* name : {"a", "b", "z"}) write_text(temp_ / fmt::format("{}.swc", name), kAllTypes);
  write_text(temp_ / "cell.swc", kAllTypes);
  // An inactive 'a' takes neuron id 1, so the imported a replaces it. The trigger refuses cell's
  // axon, which is created after cell's whole tree and soma.
  execute(
      "INSERT INTO neurons (name, is_active) VALUES ('a', 0);"
      "CREATE TRIGGER no_cell BEFORE INSERT ON dendritic_structures WHEN NEW.name = 'axon' AND "
      "(SELECT name FROM neurons WHERE id = NEW.neuron_id) = 'cell' BEGIN SELECT RAISE(ABORT, 'cell refused'); END;");
  json r = import_files({temp_ / "a.swc", temp_ / "b.swc", temp_ / "cell.swc", temp_ / "z.swc"});
  EXPECT_EQ(r["importedCount"], 3);
  ASSERT_EQ(r["errors"].size(), 1u) << r;
  EXPECT_EQ(r["errors"][0], "cell: Failed to create axon structure: cell refused");
  // a takes id 2, b id 3 and z id 4: the ids cell used in the rolled-back batch are given again.
  EXPECT_EQ(value("SELECT group_concat(id || name, ',') FROM (SELECT id, name FROM neurons ORDER BY id)"),
            "2a,3b,4z");
  // Three stored files with five structures each give ids 1 to 15 with no gap left by cell.
  EXPECT_EQ(value("SELECT group_concat(id, ',') FROM (SELECT id FROM dendritic_structures ORDER BY id)"),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
  // Each stored file holds as many vertices as neuron 2's structures, so no file lost or gained
  // rows when stored again.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices"),
            3 * rows("SELECT COUNT(*) FROM vertices v JOIN dendritic_structures s ON s.id = v.structure_id "
                     "WHERE s.neuron_id = 2"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM persistent_quadrics p LEFT JOIN dendritic_structures s ON s.id = "
                 "p.structure_id WHERE s.id IS NULL"),
            0);
}

TEST_F(DatabaseImport, RowsLeftUnderTheNewStructureIdAreReplaced) {
  write_text(temp_ / "dend.swc", kDendriteOnly);
  // Leftovers of a file written by other means, under the id the first structure will get.
  execute(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO quadric_matrices (entity_type, entity_id, matrix_00) VALUES ('vertex', '1-2', 99), "
      "('structure_node', '1', 99), ('vertex', '10-2', 99);"
      "INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00) VALUES "
      "(1, 1.0, 'complement', 99), (1, -1.0, 'complement', 99);"
      "PRAGMA foreign_keys = ON;");
  EXPECT_EQ(import_files({temp_ / "dend.swc"})["importedCount"], 1);
  ASSERT_EQ(rows("SELECT id FROM dendritic_structures WHERE name = 'full'"), 1);
  // Rows of the same key are replaced by the stored ones; the others stay.
  EXPECT_EQ(value("SELECT group_concat(entity_id) FROM quadric_matrices WHERE matrix_00 = 99"), "10-2");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quadric_matrices WHERE entity_type = 'vertex' AND entity_id = '1-2'"),
            1);
  EXPECT_EQ(
      rows("SELECT COUNT(*) FROM quadric_matrices WHERE entity_type = 'structure_node' AND entity_id = '1' "
           "AND eigenvalue_1 IS NOT NULL"),
      1);
  // Likewise only the -1.0 step keeps 99; the import's own row for step 1.0 took the other.
  EXPECT_EQ(value("SELECT group_concat(time_step) FROM persistent_quadrics WHERE matrix_00 = 99"), "-1.0");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM persistent_quadrics WHERE structure_id = 1 AND time_step = 1.0"), 1);
}

// The Stop is requested right after the run's token is taken, so the import sees it before the
// first file.
TEST_F(DatabaseImport, CancelledRunReportsCancellation) {
  write_text(temp_ / "a.swc", kDendriteOnly);
  auto lock = get_connection(db());
  ASSERT_TRUE(lock);
  CancellationState stops;
  const CancellationToken run = stops.begin();
  stops.request();
  ImportDirectoryResult r = import_swc_files(lock->connection(), {temp_ / "a.swc"}, run);
  nlohmann::ordered_json j = r;
  // The one file never reached counts as failed, and the cancellation is reported both in errors
  // and as the error.
  EXPECT_EQ(json(j), json::parse(R"({"success":false,"importedCount":0,"skippedCount":0,"skipped":[],
      "failedCount":1,"errors":["Operation cancelled by user"],"error":"Operation cancelled","isInMemory":false})"));
  // ordered_json keeps the result's field order, and "success" must come first.
  EXPECT_EQ(j.begin().key(), "success");
}

// A Stop that comes while the files before a failed one are stored again is heeded between them, as
// between the files of the list, and the answer says what is stored: cancelled when files were left
// (those stored before the Stop stay), not cancelled when the Stop came as the last of them was stored.
TEST_F(DatabaseImport, AStopWhileFilesAreStoredAgainIsHeededAndTheAnswerSaysWhatIsStored) {
  // Every file holds kAllTypes. A trigger refuses only bad's axon, so bad fails after the files
  // before it shared its batch, and those are then stored again one by one.
  for (const char* name : {"a", "b", "c", "bad", "z"})
    write_text(temp_ / fmt::format("{}.swc", name), kAllTypes);
  struct Case {
    std::vector<std::string> files;
    const char* stop_at;  // the Stop comes while this file is stored again
    const char* stored;   // the neurons stored, in id order
    int imported;
    bool cancelled;
  };
  // First case: Stop while b is stored again. a and b stay, c and z are left, and the answer is
  // cancelled with two failures. Second case: Stop while c, the last before bad, is stored again.
  // Nothing is left to skip, so there is one failure and no cancellation.
  const Case cases[] = {
      {{"a", "b", "c", "bad", "z"}, "b", "a,b", 2, true},
      {{"a", "b", "c", "bad"}, "c", "a,b,c", 3, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at);
    // A new database per case, so neuron ids and the trigger start fresh.
    auto connection = init_database((temp_ / fmt::format("stop{}.db", ++round)).string());
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute_batch(
        "CREATE TRIGGER refused BEFORE INSERT ON dendritic_structures WHEN NEW.name = 'axon' AND "
        "(SELECT name FROM neurons WHERE id = NEW.neuron_id) = 'bad' BEGIN SELECT RAISE(ABORT, 'bad "
        "refused'); "
        "END;"));
    CancellationState stops;
    const CancellationToken run = stops.begin();
    // The second time: the file was stored once in the batch that the failed file rolled back.
    PressAtNeuron stop(*connection, c.stop_at, 2, [&] { stops.request(); });
    std::vector<fs::path> files;
    for (const std::string& name : c.files) files.push_back(temp_ / (name + ".swc"));
    ImportDirectoryResult r = import_swc_files(*connection, files, run);
    // Checks that the second storing of stop_at was reached. Without it the stored names below
    // would not test the Stop.
    ASSERT_EQ(stop.seen(), 2) << json(nlohmann::ordered_json(r));

    const std::string stored =
        text(*connection, "SELECT group_concat(name, ',') FROM (SELECT name FROM neurons ORDER BY id)");
    EXPECT_EQ(stored, c.stored);
    // The count reported must match the neuron rows, so a file stored before the Stop is counted
    // even when the run is cancelled.
    EXPECT_EQ(static_cast<std::int64_t>(r.imported_count),
              count(*connection, "SELECT COUNT(*) FROM neurons"));
    // Every file stored is whole.
    EXPECT_EQ(count(*connection, "SELECT COUNT(*) FROM dendritic_structures"),
              5 * count(*connection, "SELECT COUNT(*) FROM neurons"));
    json expected = {{"success", !c.cancelled},
                     {"importedCount", c.imported},
                     {"skippedCount", 0},
                     {"skipped", json::array()},
                     {"failedCount", c.cancelled ? 2 : 1},
                     {"errors", json::array({"bad: Failed to create axon structure: bad refused"})},
                     {"error", nullptr},
                     {"isInMemory", false}};
    if (c.cancelled) {
      expected["errors"].push_back("Operation cancelled by user");
      expected["error"] = "Operation cancelled";
    }
    EXPECT_EQ(json(nlohmann::ordered_json(r)), expected);
  }
}

// Two writers on one file: when a file of this run meets the other writer's lock, it fails alone,
// and the next file starts a new transaction that sees the other writer's work and stores normally.
TEST_F(DatabaseImport, ABusyErrorOnOneFileDoesNotFailTheNext) {
  const fs::path path = temp_ / "two-writers.db";
  auto ours = init_database(path.string());
  ASSERT_TRUE(ours) << ours.error();
  auto other = sql::Connection::open(path.string());
  ASSERT_TRUE(other) << other.error();
  // BEGIN IMMEDIATE takes the write lock at once. The uncommitted insert keeps it held until
  // COMMIT.
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO neurons (name) VALUES ('other');"));
  // The first wait of ours lets the other writer finish, and gives up: that file meets the lock.
  struct Handler {
    sql::Connection* other;
    int calls = 0;
  } handler{&*other};
  // SQLite calls this handler when ours meets the lock. A zero return means no retry, so that
  // statement fails with SQLITE_BUSY.
  sqlite3_busy_handler(
      ours->native(),
      [](void* data, int) -> int {
        auto* h = static_cast<Handler*>(data);
        // Only the first call commits the other writer's work, which frees the lock for the next
        // file.
        if (h->calls++ == 0) (void)h->other->execute_batch("COMMIT");
        return 0;
      },
      &handler);
  write_text(temp_ / "a.swc", kDendriteOnly);
  write_text(temp_ / "b.swc", kDendriteOnly);
  ImportDirectoryResult r = import_swc_files(*ours, {temp_ / "a.swc", temp_ / "b.swc"}, CancellationToken());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("a: "), std::string::npos) << r.errors[0];
  EXPECT_NE(r.errors[0].find("database is locked"), std::string::npos) << r.errors[0];
  EXPECT_EQ(r.imported_count, 1u);
  // b's new transaction sees 'other', which was committed during a's busy wait.
  EXPECT_EQ(count(*ours, "SELECT COUNT(*) FROM neurons WHERE name IN ('b', 'other')"), 2);
  EXPECT_EQ(count(*ours, "SELECT COUNT(*) FROM neurons WHERE name = 'a'"), 0);
}

TEST_F(DatabaseImport, SourceFileKeepsABackslashInTheName) {
  // The backslash is written into the name itself, and source_file must keep the path string
  // exactly as given.
  fs::path odd = temp_ / "odd\\name.swc";
  write_text(odd, kDendriteOnly);
  json r = import_files({odd});
  EXPECT_EQ(r["importedCount"], 1) << r;
  EXPECT_EQ(value("SELECT source_file FROM neurons"), odd.string());
}

TEST_F(DatabaseImport, RealFilesImport) {
  // Imports every sample file under the data root, subfolders included.
  json r =
      call("import_directory_to_db", {{"directoryPath", kData.string()}, {"includeSubdirectories", true}});
  EXPECT_EQ(r["success"], true) << r;
  // At least some files must import; the exact count is checked against the rows below.
  EXPECT_GT(r["importedCount"].get<int>(), 10) << r;
  // Every imported neuron has its whole tree; a failed file left no neuron row.
  EXPECT_EQ(
      rows("SELECT COUNT(*) FROM neurons n WHERE NOT EXISTS (SELECT 1 FROM dendritic_structures s WHERE "
           "s.neuron_id = n.id AND s.name = 'full')"),
      0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons"), r["importedCount"].get<int>());
}

// The rows of one file as the typed queries store them, one statement per row: the neuron, the whole
// tree as "full" (its rows with their samples' SWC types) and each compartment, each with vertices,
// edges, quadric rows and evolving-quadric rows. The import's own writer must leave exactly these rows,
// ids included.
void store_with_typed_queries(sql::Connection& c, const fs::path& file) {
  // The raw samples give each whole-tree vertex its SWC type. The dendrite and the neuron split
  // give the trees to store.
  auto samples = morphology::parse_swc_file(file);
  ASSERT_TRUE(samples);
  auto whole = morphology::load_swc_dendrite(file);
  auto cell = morphology::neuron_from_swc_file(file);
  ASSERT_TRUE(whole && cell);
  NeuronRecord neuron;
  neuron.name = morphology::neuron_name_from_path(file);
  neuron.source_file = file.string();
  // The neuron row must come first, since every structure row refers to its id.
  auto neuron_id = insert_neuron(c, neuron);
  ASSERT_TRUE(neuron_id) << neuron_id.error();
  // types is given only for the whole tree; compartment rows get no swc_type, matching the import.
  auto store = [&](const morphology::Dendrite& tree, const std::string& name, const std::string& type,
                   const std::vector<morphology::SwcSample>* types = nullptr) {
    auto distance = [](const morphology::Vec3& a, const morphology::Vec3& b) {
      const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
      return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    DendriticStructureRecord structure = new_structure_record(*neuron_id, name);
    structure.structure_type = type;
    structure.num_vertices = static_cast<std::int64_t>(tree.vertices.size());
    structure.num_edges = static_cast<std::int64_t>(tree.edges.size());
    // total_length is the sum of the straight distances between each edge's two end positions.
    for (const auto& e : tree.edges) structure.total_length += distance(e.position1, e.position2);
    auto id = insert_structure(c, structure);
    ASSERT_TRUE(id) << id.error();
    const std::string s = std::to_string(*id) + "-";
    // The ids of this tree's own vertices. In a compartment, the attachment vertex's parent lies
    // outside it, and a parent_id pointing there would refer to no stored row.
    std::set<morphology::VertexId> ids;
    for (const auto& v : tree.vertices) ids.insert(v.id);
    std::vector<VertexRecord> vertices;
    for (const auto& v : tree.vertices) {
      VertexRecord r;
      r.id = s + morphology::vertex_id_to_string(v.id);
      r.structure_id = *id;
      r.x = v.x();
      r.y = v.y();
      r.z = v.z();
      r.radius = v.radius;
      if (v.parent && ids.contains(*v.parent)) r.parent_id = s + morphology::vertex_id_to_string(*v.parent);
      if (v.degree) r.degree = static_cast<std::int64_t>(*v.degree);
      r.is_branch_point = v.is_branch_point;
      r.path_distance = v.path_distance;
      // vertices.size() is the index of the vertex being built, so the nth vertex takes the type
      // of the nth sample in the file.
      if (types) r.swc_type = (*types)[vertices.size()].type;
      vertices.push_back(r);
    }
    ASSERT_TRUE(insert_vertices(c, vertices));
    std::vector<EdgeRecord> edges;
    for (const auto& e : tree.edges) {
      // The edge id is left empty for the database to assign. The edge length repeats the distance
      // used for total_length.
      edges.push_back(EdgeRecord{std::nullopt, *id, s + morphology::vertex_id_to_string(e.vertex1),
                                 s + morphology::vertex_id_to_string(e.vertex2),
                                 distance(e.position1, e.position2)});
    }
    ASSERT_TRUE(insert_edges(c, edges));
    // Only vertices carrying a node quadric get a 'vertex' row.
    for (const auto& v : tree.vertices) {
      if (v.node_quadric) {
        ASSERT_TRUE(
            upsert_quadric_matrix(c, {std::nullopt, "vertex", s + morphology::vertex_id_to_string(v.id),
                                      *v.node_quadric, std::nullopt, std::nullopt, std::nullopt}));
      }
    }
    for (const auto& e : tree.edges) {
      if (e.complement_quadric) {
        ASSERT_TRUE(
            upsert_quadric_matrix(c, {std::nullopt, "edge",
                                      s + morphology::vertex_id_to_string(e.vertex1) + "-" +
                                          morphology::vertex_id_to_string(e.vertex2),
                                      *e.complement_quadric, std::nullopt, std::nullopt, std::nullopt}));
      }
    }
    // The three tree-wide sums are keyed by the bare structure id and stored with their three
    // eigenvalues.
    for (auto [type_name, matrix] : {std::pair{"structure_node", &tree.node_quadric_sum},
                                     std::pair{"structure_edge", &tree.complement_quadric_sum},
                                     std::pair{"structure_y_edge", &tree.direction_quadric_sum}}) {
      auto l = morphology::symmetric_eigenvalues_3x3(*matrix);
      ASSERT_TRUE(l);
      ASSERT_TRUE(upsert_quadric_matrix(
          c, {std::nullopt, type_name, std::to_string(*id), *matrix, (*l)[0], (*l)[1], (*l)[2]}));
    }
    // One persistent row per time step of the evolving quadric, each with its matrix and
    // eigenvalues.
    auto series = analysis::evolving_quadric(tree);
    ASSERT_TRUE(series);
    std::vector<PersistentQuadricRecord> steps;
    for (std::size_t i = 0; i < series->time_steps.size(); ++i) {
      PersistentQuadricRecord r =
          new_persistent_quadric_complement(*id, series->time_steps[i], series->matrices[i]);
      r.eigenvalue_1 = series->eigenvalues[i][0];
      r.eigenvalue_2 = series->eigenvalues[i][1];
      r.eigenvalue_3 = series->eigenvalues[i][2];
      steps.push_back(r);
    }
    // A tree with no time steps gets no insert call at all.
    if (!steps.empty()) {
      ASSERT_TRUE(insert_persistent_quadrics(c, steps));
    }
  };
  // Structures are stored in the import's order (whole tree, soma, axon, basal, apical), so the
  // ids here match the import's.
  store(*whole, "full", "full", &*samples);
  if (cell->soma) store(*cell->soma, "soma", "soma");
  if (cell->axon) store(*cell->axon, "axon", "axon");
  if (cell->basal_dendrite) store(*cell->basal_dendrite, "basal", "basal_dendrite");
  if (cell->apical_dendrite) store(*cell->apical_dendrite, "apical", "apical_dendrite");
}

// The tables an import fills, each with the column that orders its rows.
constexpr std::pair<const char*, const char*> kStoredTables[] = {
    {"neurons", "id"}, {"dendritic_structures", "id"}, {"vertices", "id"}, {"edges", "id"},
    {"quadric_matrices", "id"}, {"persistent_quadrics", "id"}};

// Both databases start empty and take the same files in the same order, so ids must match as well
// as values.
TEST_F(DatabaseImport, ImportWritesTheRowsTheTypedQueriesWrite) {
  write_text(temp_ / "in" / "cell.swc", kAllTypes);
  const std::vector<fs::path> files{temp_ / "in" / "cell.swc", kData / "neurom" / "Neuron.swc",
                                    kData / "neurom" / "simple.swc"};
  auto reference = init_database((temp_ / "reference.db").string());
  ASSERT_TRUE(reference);
  for (const fs::path& file : files) store_with_typed_queries(*reference, file);
  json list = json::array();
  for (const auto& f : files) list.push_back(f.string());
  ASSERT_EQ(call("import_swc_files_to_db", {{"filePaths", list}})["importedCount"], 3);

  auto lock = get_connection(db());
  ASSERT_TRUE(lock);
  for (auto [table, order] : kStoredTables) {
    SCOPED_TRACE(table);
    auto expected = table_rows(*reference, table, order);
    auto stored = table_rows(lock->connection(), table, order);
    ASSERT_EQ(stored.size(), expected.size());
    // Rows are compared one at a time in id order, so a failure names the first row that differs.
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], expected[i]) << "row " << i;
  }
}

// More files than are read ahead at once, among them unreadable files and one already stored: the
// answer names them in file order, and every stored row is the one the typed queries write, file by
// file in order.
TEST_F(DatabaseImport, ManyFilesKeepTheirOrderAndTheirRows) {
  std::vector<fs::path> files;
  // f02 and f23 are real files copied from the data set. f05 and f17 have only six columns and
  // cannot be read. The other even files hold kAllTypes and the odd ones kDendriteOnly.
  for (int i = 0; i < 30; ++i) {
    const fs::path file = temp_ / "many" / fmt::format("f{:02}.swc", i);
    if (i == 2 || i == 23) {
      fs::create_directories(file.parent_path());
      fs::copy_file(kData / "neurom" / "Neuron.swc", file);
    } else {
      write_text(file, i == 5 || i == 17 ? "1 1 0 0 0 1\n" : i % 2 == 0 ? kAllTypes : kDendriteOnly);
    }
    files.push_back(file);
  }
  auto reference = init_database((temp_ / "reference.db").string());
  ASSERT_TRUE(reference);
  // f11 is stored ahead in both databases, so in the run it is skipped, and the reference keeps
  // the same ids.
  ASSERT_EQ(import_files({files[11]})["importedCount"], 1);
  store_with_typed_queries(*reference, files[11]);
  json errors = json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == 11) continue;
    // Expected errors come from the loader's own message, in file order. Unreadable files are left
    // out of the reference, just as the import writes no row for them.
    if (auto tree = morphology::load_swc_dendrite(files[i]); !tree) {
      errors.push_back(fmt::format("f{:02}: Failed to load SWC: {}", i, tree.error().display()));
      continue;
    }
    store_with_typed_queries(*reference, files[i]);
  }

  json r = import_files(files);
  // 30 files less the two unreadable ones and the skipped f11 leaves 27 stored.
  EXPECT_EQ(r["importedCount"], 27);
  EXPECT_EQ(r["skipped"], json::array({"f11"}));
  EXPECT_EQ(r["errors"], errors);
  auto lock = get_connection(db());
  ASSERT_TRUE(lock);
  for (auto [table, order] : kStoredTables) {
    SCOPED_TRACE(table);
    // Every table must match the reference row for row, which also shows that the run stored the
    // files in list order.
    EXPECT_EQ(table_rows(lock->connection(), table, order), table_rows(*reference, table, order));
  }
}

}  // namespace
}  // namespace selvane::desktop::testing
