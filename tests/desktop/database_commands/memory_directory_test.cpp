/*
 * Tests the command that loads a folder of SWC files into a new in-memory database in place of the
 * open file database. Refusals before reading any file keep the file database open, while a load
 * that reads the folder replaces the database even when every file fails or the load is cancelled.
 * Each file that parses becomes one neuron with a "full" structure of type "full_tree", its
 * vertices, its edges and three quadric rows, and the file database on disk never receives them.
 * store_one_row_at_a_time is a reference that stores files one statement per row, and the last
 * test requires the load's reply, rows, row order and schema to match it exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "../maintenance_test_support.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "desktop/database_commands/memory_directory.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Every test starts with a file database holding one neuron, so a refused load can be told from an
// accepted one by what is still open and how many neurons it lists.
class MemoryDirectory : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    file_db_ = temp_ / "file.db";
    use_database(file_db_);
    // The imported file ends up at temp_/disk/on_disk.swc, which RefusalsLeaveTheOpenDatabase
    // passes as a directory path.
    ASSERT_EQ(import_as({{"on_disk", "neurom/simple.swc"}}, "disk")["importedCount"], 1);
  }
  // Creates missing parent folders and overwrites, so nested layouts such as twice/a and twice/b
  // can be built in one call each.
  void copy_data(const std::string& relative, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(data_file(relative), target, fs::copy_options::overwrite_existing);
  }
  // Only the top folder is read unless subdirectories is set, which
  // FailuresOfEveryKindStillReplaceTheDatabase needs to reach a/ and b/.
  json load(const fs::path& directory, bool subdirectories = false) {
    return call("load_directory_to_memory",
                {{"directoryPath", directory.string()}, {"includeSubdirectories", subdirectories}});
  }
  fs::path file_db_;
};

TEST_F(MemoryDirectory, RefusalsLeaveTheOpenDatabase) {
  fs::create_directories(temp_ / "empty");
  write_text(temp_ / "empty" / "notes.txt", "no reconstructions here");
  // Both refusals answer the full reply with zero counts and isInMemory false; a folder holding
  // only a .txt file counts as having no SWC files.
  for (const auto& [path, error] : {std::pair{temp_ / "missing", "Directory does not exist"},
                                    std::pair{temp_ / "empty", "No SWC files found in directory"}}) {
    EXPECT_EQ(load(path), json::parse(R"({"success":false,"importedCount":0,"skippedCount":0,"skipped":[],)"
                                      R"("failedCount":0,"errors":[],"error":")" +
                                      std::string(error) + R"(","isInMemory":false})"));
  }
  // A regular file given as the directory fails with its own message prefix, and afterwards the
  // file database with its one neuron is still the open one.
  json reply = load(temp_ / "disk" / "on_disk.swc");
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Failed to read directory: ")) << reply;
  EXPECT_FALSE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 1);
}

TEST_F(MemoryDirectory, EachFileBecomesOneFullTreeAndNothingReachesTheDisk) {
  const fs::path folder = temp_ / "browse";
  copy_data("neurom/simple.swc", folder / "first.swc");
  copy_data("neurom/Neuron.swc", folder / "second.swc");
  write_text(folder / "broken.swc", "this is not an SWC line\n");

  // One file of three fails to parse, yet success stays true because two were imported, and the
  // error names the file by its stem.
  json reply = load(folder);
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
  // The status reports the loaded folder as the path, since no database file backs the in-memory
  // database.
  EXPECT_EQ(status["path"], folder.string());
  {
    // The file database keeps its one neuron; none of the loaded files went there.
    auto c = sql::Connection::open(file_db_.string());
    ASSERT_TRUE(c);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM neurons"), 1);
  }

  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM neurons"), 2);  // the broken file left no row
    EXPECT_EQ(count(c,
                    "SELECT COUNT(*) FROM dendritic_structures WHERE name = 'full' AND structure_type = "
                    "'full_tree'"),
              2);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM persistent_quadrics"), 0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM quadric_matrices WHERE entity_type IN ('vertex', 'edge')"), 0);
    // Both files number their samples from 1; the structure id keeps the rows apart.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM vertices WHERE id LIKE '%-1'"), 2);
    // The root vertex id is stored without the structure prefix, so both roots read "1".
    EXPECT_EQ(count(c, "SELECT COUNT(DISTINCT root_vertex_id) FROM dendritic_structures"), 1);
    EXPECT_EQ(text(c, "SELECT root_vertex_id FROM dendritic_structures LIMIT 1"), "1");
    for (std::int64_t structure : {1, 2}) {
      const std::string s = std::to_string(structure);
      // Three quadric rows per structure, keyed by the structure id as text, match the three
      // summed quadrics the reference stores.
      EXPECT_EQ(count(c, "SELECT COUNT(*) FROM quadric_matrices WHERE entity_id = '" + s + "'"), 3);
      EXPECT_EQ(count(c, "SELECT num_vertices FROM dendritic_structures WHERE id = " + s),
                count(c, "SELECT COUNT(*) FROM vertices WHERE structure_id = " + s));
      EXPECT_EQ(count(c, "SELECT num_edges FROM dendritic_structures WHERE id = " + s),
                count(c, "SELECT COUNT(*) FROM edges WHERE structure_id = " + s));
    }
    EXPECT_EQ(text(c, "SELECT source_file FROM neurons WHERE name = 'first'"),
              (folder / "first.swc").string());
    return 0;
  });

  // A second load replaces the first.
  const fs::path other = temp_ / "other";
  copy_data("neurom/point_soma.swc", other / "third.swc");
  // After the second load only the neuron from the second folder is listed.
  EXPECT_EQ(load(other)["importedCount"], 1);
  json names = call("list_neurons_db")["neurons"];
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0]["name"], "third");
}

TEST_F(MemoryDirectory, SourcePathKeepsABackslashInTheName) {
  const fs::path folder = temp_ / "names";
  // On POSIX a backslash is an ordinary character in a file name, so the stored source path must
  // keep it unchanged.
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
  // Both files have the stem "cell"; the first is stored and the second fails on the unique neuron
  // name.
  json reply = load(temp_ / "twice", true);
  EXPECT_EQ(reply["importedCount"], 1);
  EXPECT_EQ(reply["errors"],
            json::array({"cell: Failed to create neuron - UNIQUE constraint failed: neurons.name"}));

  // Every file fails: no success, no error, but the in-memory database is in place.
  write_text(temp_ / "bad" / "x.swc", "garbage\n");
  // Every file failing gives success false with a null error, unlike a refusal, and the empty
  // in-memory database stays open.
  reply = load(temp_ / "bad");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(reply["isInMemory"], true);
  EXPECT_TRUE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 0);
}

TEST_F(MemoryDirectory, CancellationBeforeTheFirstFileLeavesAnEmptyMemoryDatabase) {
  copy_data("neurom/simple.swc", temp_ / "browse" / "first.swc");
  // A cancellation counts as one failed file with its own wording, yet the in-memory database is
  // already in place and empty.
  json reply =
      call_cancelled_at_start("load_directory_to_memory", {{"directoryPath", (temp_ / "browse").string()}});
  EXPECT_EQ(reply,
            json::parse(R"({"success":false,"importedCount":0,"skippedCount":0,"skipped":[],"failedCount":1,)"
                        R"("errors":["Operation cancelled by user"],"error":"Operation cancelled",)"
                        R"("isInMemory":true})"));
  EXPECT_TRUE(is_in_memory(db()));
  EXPECT_EQ(call("list_neurons_db")["totalNeurons"], 0);
}

// One file stored as the load stores it, one statement per row through the typed queries: the neuron,
// the structure "full" of type "full_tree" with its root vertex, the vertices in the file's order, the
// edges and the three summed quadrics, all in one transaction. Answers the error text of a file that
// fails (its rows then rolled back), as the load words it.
std::expected<void, std::string> store_one_row_at_a_time(sql::Connection& c, const fs::path& file) {
  namespace m = selvane::morphology;
  const std::string name = m::neuron_name_from_path(file);
  auto tree = m::load_swc_dendrite(file);
  // A parse failure returns before a transaction starts, so it writes nothing.
  if (!tree) return std::unexpected(fmt::format("{}: {}", name, tree.error().display()));
  auto transaction = sql::Transaction::begin(c);
  if (!transaction) return std::unexpected(transaction.error());
  NeuronRecord neuron;
  neuron.name = name;
  neuron.source_file = file.string();
  auto neuron_id = insert_neuron(c, neuron);
  if (!neuron_id)
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, neuron_id.error()));
  auto distance = [](const m::Vec3& a, const m::Vec3& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  DendriticStructureRecord structure = new_structure_record(*neuron_id, "full");
  structure.structure_type = "full_tree";
  // The root is the first vertex without a parent, whatever its place in the file.
  for (const m::Vertex& v : tree->vertices) {
    if (!v.parent) {
      structure.root_vertex_id = m::vertex_id_to_string(v.id);
      break;
    }
  }
  structure.num_vertices = static_cast<std::int64_t>(tree->vertices.size());
  structure.num_edges = static_cast<std::int64_t>(tree->edges.size());
  // The structure's length sums its edge lengths; an edge from (0,0,0) to (3,4,0) adds 5.
  for (const m::Edge& e : tree->edges) structure.total_length += distance(e.position1, e.position2);
  auto id = insert_structure(c, structure);
  if (!id) return std::unexpected(id.error());
  // Prefixing the structure id keeps sample ids of different files apart: sample 7 of structure 2
  // becomes "2-7".
  const std::string s = std::to_string(*id) + "-";
  std::vector<VertexRecord> vertices;
  for (const m::Vertex& v : tree->vertices) {
    VertexRecord r;
    r.id = s + m::vertex_id_to_string(v.id);
    r.structure_id = *id;
    r.x = v.x();
    r.y = v.y();
    r.z = v.z();
    r.radius = v.radius;
    // The parent id gets the same prefix, so a parent reference points inside its own structure.
    if (v.parent) r.parent_id = s + m::vertex_id_to_string(*v.parent);
    if (v.degree) r.degree = static_cast<std::int64_t>(*v.degree);
    r.is_branch_point = v.is_branch_point.value_or(false);
    r.path_distance = v.path_distance;
    vertices.push_back(std::move(r));
  }
  // All vertices of a file go through one call; a repeated sample id, as in repeat_midway.swc,
  // fails here with the UNIQUE error.
  if (auto r = insert_vertices(c, vertices); !r)
    return std::unexpected(fmt::format("{}: Failed to store vertices - {}", name, r.error()));
  std::vector<EdgeRecord> edges;
  for (const m::Edge& e : tree->edges) {
    edges.push_back(EdgeRecord{std::nullopt, *id, s + m::vertex_id_to_string(e.vertex1),
                               s + m::vertex_id_to_string(e.vertex2), distance(e.position1, e.position2)});
  }
  if (auto r = insert_edges(c, edges); !r)
    return std::unexpected(fmt::format("{}: Failed to store edges - {}", name, r.error()));
  // Each summed quadric is stored with its eigenvalues under its entity type and the structure id
  // as text.
  for (auto [type, matrix] : {std::pair{"structure_node", &tree->node_quadric_sum},
                              std::pair{"structure_edge", &tree->complement_quadric_sum},
                              std::pair{"structure_y_edge", &tree->direction_quadric_sum}}) {
    auto l = m::symmetric_eigenvalues_3x3(*matrix);
    // An eigenvalue failure is answered without the file name in front.
    if (!l) return std::unexpected(l.error().display());
    if (auto r = upsert_quadric_matrix(
            c, {std::nullopt, type, std::to_string(*id), *matrix, (*l)[0], (*l)[1], (*l)[2]});
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = transaction->commit(); !r) return std::unexpected(r.error());
  return {};
}

// More files than are read ahead at once, among them files that fail to read or to store, files that
// list a child before its parent, a negative sample id and a lone sample: the answer and every row,
// in its order, are those of storing the files one row per statement in listing order.
TEST_F(MemoryDirectory, StoresTheRowsOfOneRowStatementsInFileOrder) {
  const fs::path folder = temp_ / "many";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(data_file("neurom"))) {
    if (entry.path().extension() == ".swc") fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  // Twelve copies alternate between two data files under distinct stems, pushing the count past
  // the files read ahead at once.
  for (int i = 0; i < 12; ++i)
    copy_data(i % 2 ? "neurom/simple.swc" : "neurom/point_soma.swc", folder / fmt::format("copy{}.swc", i));
  // Sample 3 is listed before its parent 2, whose parent -5 is the root and has a negative id.
  write_text(folder / "child_first.swc", "3 3 2 1 0 1 2\n2 3 1 0 0 1 -5\n-5 1 0 0 0 1 -1\n4 3 1 2 0 1 2\n");
  write_text(folder / "lone.swc", "1 1 0 0 0 1 -1\n");
  // Six columns, so the parent column is missing and parsing fails.
  write_text(folder / "broken.swc", "1 1 0 0 0 1\n");
  // Sample 2 appears twice with different positions.
  write_text(folder / "twice.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n2 3 2 0 0 1 1\n");
  // A row that cannot be stored (a second sample 99, so a second vertex id) well inside a group of many
  // rows: the rows of the group before it and of the file must all go.
  std::string repeat_midway = "1 1 0 0 0 1 -1\n";
  for (int i = 2; i <= 150; ++i) {
    // Builds a chain of 150 samples, sample i at x = i with parent i - 1, plus a second sample 99
    // right after the first.
    repeat_midway += fmt::format("{} 3 {} 0 0 1 {}\n", i, i, i - 1);
    if (i == 99) repeat_midway += "99 3 99.5 0 0 1 98\n";
  }
  write_text(folder / "repeat_midway.swc", repeat_midway);

  auto reference = init_memory_database();
  ASSERT_TRUE(reference) << reference.error();
  std::vector<fs::path> files;
  // The reference stores files in the order collect_swc_files lists them, so the load's errors
  // must come in that same order.
  ASSERT_TRUE(morphology::collect_swc_files(folder, false, files));
  ASSERT_GT(files.size(), 30u);
  json errors = json::array();
  std::size_t stored = 0;
  for (const fs::path& file : files) {
    if (auto r = store_one_row_at_a_time(*reference, file); !r) {
      errors.push_back(r.error());
    } else {
      ++stored;
    }
  }
  ASSERT_GE(errors.size(), 4u);  // broken, twice, repeat_midway and a real file with a missing parent
  EXPECT_TRUE(errors.dump().find("repeat_midway: Failed to store vertices - UNIQUE constraint failed") !=
              std::string::npos)
      << errors.dump();

  json reply = load(folder);
  EXPECT_EQ(reply["importedCount"], stored);
  // Errors are compared as whole arrays, so wording and order must both match the reference.
  EXPECT_EQ(reply["errors"], errors);
  with_connection([&](sql::Connection& c) {
    for (const char* table : {"neurons", "dendritic_structures", "vertices", "edges", "quadric_matrices",
                              "persistent_quadrics"}) {
      SCOPED_TRACE(table);
      // Ordering by rowid also compares the ids, so the load must assign ids as storing the files
      // one by one does.
      EXPECT_EQ(table_rows(c, table, "rowid"), table_rows(*reference, table, "rowid"));
    }
    // The same indexes, and references enforced again.
    auto schema = [](sql::Connection& db) {
      std::vector<std::string> objects;
      auto st =
          db.prepare("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
      while (*st->step()) objects.push_back(*st->get_text(0));
      return objects;
    };
    // sqlite_master includes every index with its SQL, so the load must leave the same indexes as
    // the reference, and foreign key checks must be on again afterwards.
    EXPECT_EQ(schema(c), schema(*reference));
    EXPECT_EQ(count(c, "PRAGMA foreign_keys"), 1);
    return 0;
  });
}

}  // namespace
}  // namespace selvane::desktop::testing
