/*
 * Tests the structure commands that read from the database, through the call and call_error
 * helpers. A real SWC file is imported and loaded back, then compared vertex by vertex with a
 * direct read of the same file. Further tests cover structure lists, fallback to the source file
 * when stored rows are gone, root, leaf and child flags, eigenvalues per quadric mode, and
 * check_evolving_quadrics' missing count. Each test gets its own temp_/s.db, and the sql and
 * scalar helpers take the connection lock only for their own statement.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "desktop/database/database_state.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// SELVANE_DATA_DIR is supplied at build time and names the folder with the sample SWC files.
const fs::path kData = SELVANE_DATA_DIR;

class DatabaseStructures : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(set_database_path(db(), temp_ / "s.db"));
  }
  // The connection lock is held only for this batch and is released when the helper returns.
  void sql(const std::string& batch) {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(lock->connection().execute_batch(batch));
  }
  std::int64_t scalar(const std::string& query) {
    auto lock = get_connection(db());
    return count(lock->connection(), query);
  }
  // Imports one file and answers the id of its "full" structure.
  std::int64_t import_full(const fs::path& file) {
    json r = call("import_swc_files_to_db", {{"filePaths", json::array({file.string()})}});
    EXPECT_EQ(r["importedCount"], 1) << r;
    // The neuron is named after the file stem, so "tree.swc" is looked up as neuron 'tree' with
    // its structure 'full'.
    return scalar(
        "SELECT ds.id FROM dendritic_structures ds JOIN neurons n ON n.id = ds.neuron_id WHERE n.name = '" +
        file.stem().string() + "' AND ds.name = 'full'");
  }
};

// Stored ids carry the structure id and a hyphen; the file's ids are plain.
std::string strip(const std::string& id, const std::string& prefix) {
  // rfind(prefix, 0) == 0 tests for a leading prefix; with prefix "4-", "4-12" becomes "12", while
  // an id without the prefix becomes "<12>" so that it fails to match rather than passing
  // unchanged.
  return id.rfind(prefix, 0) == 0 ? id.substr(prefix.size()) : "<" + id + ">";
}

TEST_F(DatabaseStructures, RoundTripOfARealFileEqualsTheFileInEveryVertexAndEdge) {
  fs::path file = kData / "neurom" / "Neuron.swc";
  std::int64_t s = import_full(file);
  const std::string prefix = std::to_string(s) + "-";
  json stored = call("load_structure_from_db", {{"structureId", s}});
  json read = call("load_swc_structure", {{"swcPath", file.string()}});
  EXPECT_EQ(stored["structureName"], "full");
  EXPECT_EQ(stored["neuronName"], "Neuron");
  EXPECT_EQ(stored["sourceFile"], file.string());

  ASSERT_EQ(stored["vertices"].size(), read["vertices"].size());
  // More than 100 vertices ensures that a real morphology is compared, not a trivial one.
  ASSERT_GT(read["vertices"].size(), 100u);
  std::map<std::string, json> by_id;
  for (const json& v : read["vertices"]) by_id[v["id"].get<std::string>()] = v;
  // Each stored vertex is copied so its ids can be rewritten to the file's plain form before the
  // whole JSON object is compared.
  for (json v : stored["vertices"]) {
    v["id"] = strip(v["id"].get<std::string>(), prefix);
    if (!v["parentId"].is_null()) v["parentId"] = strip(v["parentId"].get<std::string>(), prefix);
    auto found = by_id.find(v["id"].get<std::string>());
    ASSERT_NE(found, by_id.end()) << v;
    EXPECT_EQ(v, found->second);
  }
  std::vector<std::pair<std::string, std::string>> stored_edges, read_edges;
  for (const json& e : stored["edges"]) {
    stored_edges.emplace_back(strip(e["vertex1Id"], prefix), strip(e["vertex2Id"], prefix));
  }
  for (const json& e : read["edges"]) read_edges.emplace_back(e["vertex1Id"], e["vertex2Id"]);
  // Edge order is not part of the contract, so both lists are sorted before they are compared.
  std::sort(stored_edges.begin(), stored_edges.end());
  std::sort(read_edges.begin(), read_edges.end());
  EXPECT_EQ(stored_edges, read_edges);
}

TEST_F(DatabaseStructures, ListsStructuresOfANeuron) {
  fs::path file = kData / "morphio" / "simple-all-types.swc";
  std::int64_t s = import_full(file);
  std::int64_t neuron = scalar("SELECT neuron_id FROM dendritic_structures WHERE id = " + std::to_string(s));
  json list = call("get_neuron_structures", {{"neuronId", neuron}});
  // A file with several point types yields at least two structures, each listed with five fields.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].size(), 5u);
  EXPECT_TRUE(list[0].contains("structureType"));
  // An unknown neuron gives an empty array, not an error.
  EXPECT_EQ(call("get_neuron_structures", {{"neuronId", 9999}}), json::array());
}

TEST_F(DatabaseStructures, FallsBackToTheSourceFileOnlyWhenRowsAreMissing) {
  fs::path file = temp_ / "cells" / "tree.swc";
  // A three-point chain 1→2→3; all points are type 3, the SWC basal dendrite type, so the basal
  // compartment holds the same three points.
  write_text(file, "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n");
  std::int64_t s = import_full(file);
  const std::string id = std::to_string(s);
  sql("DELETE FROM edges WHERE structure_id = " + id + "; DELETE FROM vertices WHERE structure_id = " + id);
  json reread = call("load_structure_from_db", {{"structureId", s}});
  ASSERT_EQ(reread["vertices"].size(), 3u);
  // Fallback data comes straight from the file, so its ids are the plain "1", "2", "3" without the
  // structure prefix.
  EXPECT_EQ(reread["vertices"][0]["id"], "1");
  EXPECT_EQ(reread["edges"][0], json({{"vertex1Id", "1"}, {"vertex2Id", "2"}}));

  // The basal compartment falls back to its compartment.
  std::int64_t basal = scalar("SELECT id FROM dendritic_structures WHERE structure_type = 'basal_dendrite'");
  sql("DELETE FROM edges WHERE structure_id = " + std::to_string(basal) +
      "; DELETE FROM vertices WHERE structure_id = " + std::to_string(basal));
  EXPECT_EQ(call("load_structure_from_db", {{"structureId", basal}})["vertices"].size(), 3u);

  // Another type never falls back; nor does a structure that had no vertices.
  sql("UPDATE dendritic_structures SET structure_type = 'full_tree' WHERE id = " + id);
  // A structure of another type, or one recorded with zero vertices, returns empty vertices
  // instead of rereading the file.
  EXPECT_TRUE(call("load_structure_from_db", {{"structureId", s}})["vertices"].empty());
  sql("UPDATE dendritic_structures SET structure_type = 'full', num_vertices = 0 WHERE id = " + id);
  EXPECT_TRUE(call("load_structure_from_db", {{"structureId", s}})["vertices"].empty());

  sql("UPDATE dendritic_structures SET num_vertices = 3 WHERE id = " + id);
  fs::remove(file);
  json gone = call("load_structure_from_db", {{"structureId", s}});
  EXPECT_TRUE(gone["vertices"].empty());
  // With the source file gone, the load still succeeds, but with no vertices and a null
  // sourceFile.
  EXPECT_TRUE(gone["sourceFile"].is_null());

  // A source that no longer reads fails the call.
  write_text(file, "garbage line\n");
  EXPECT_EQ(call_error("load_structure_from_db", {{"structureId", s}}).rfind("Fallback load failed: ", 0),
            0u);
  // An unknown structure id fails with a fixed text rather than an empty result.
  EXPECT_EQ(call_error("load_structure_from_db", {{"structureId", 4242}}), "Structure not found");
}

TEST_F(DatabaseStructures, StoredRowsGiveRootLeafAndChildCounts) {
  fs::path file = temp_ / "y.swc";
  // A Y shape: point 1 is the root, point 2 its only child, and points 3 and 4 both hang from 2.
  write_text(file, "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 2 -1 0 1 2\n");
  std::int64_t s = import_full(file);
  json data = call("load_structure_from_db", {{"structureId", s}});
  std::map<std::string, json> by_id;
  for (const json& v : data["vertices"]) by_id[v["id"]] = v;
  const std::string p = std::to_string(s) + "-";
  EXPECT_EQ(by_id[p + "1"]["isRoot"], true);
  EXPECT_EQ(by_id[p + "1"]["nChildren"], 1);
  // Point 2 has two children, so it is a branch point; point 3 has none, so it is a leaf, and its
  // parent id keeps the stored prefix.
  EXPECT_EQ(by_id[p + "2"]["isBranchPoint"], true);
  EXPECT_EQ(by_id[p + "2"]["nChildren"], 2);
  EXPECT_EQ(by_id[p + "3"]["isLeaf"], true);
  EXPECT_EQ(by_id[p + "3"]["parentId"], p + "2");
}

TEST_F(DatabaseStructures, EigenvaluesFromStoredQuadricsAndTheMissingCount) {
  fs::path file = temp_ / "y.swc";
  write_text(file, "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 2 -1 0 1 2\n");
  std::int64_t s = import_full(file);
  // The edge quadric becomes diag(7, 0, 0), so its eigenvalues are 7, 0 and 0, and the first one
  // reported is 7.
  sql("UPDATE quadric_matrices SET matrix_00 = 7, matrix_11 = 0, matrix_22 = 0, matrix_01 = 0, matrix_10 = "
      "0, "
      "matrix_02 = 0, matrix_20 = 0, matrix_12 = 0, matrix_21 = 0 WHERE entity_type = 'structure_y_edge'");
  json direction = call("compute_eigenvalues_from_db", {{"structureId", s}, {"quadricMode", "direction"}});
  EXPECT_EQ(direction["edgeQuadric"]["eigenvalues"][0], 7.0);
  // A capitalised "Direction", "complement" and a null mode all select a quadric other than the
  // edited one; the top-level eigenvalues always mirror the node quadric.
  for (json mode : {json("Direction"), json("complement"), json(nullptr)}) {
    json other = call("compute_eigenvalues_from_db", {{"structureId", s}, {"quadricMode", mode}});
    EXPECT_NE(other["edgeQuadric"]["eigenvalues"][0], 7.0) << mode;
    EXPECT_EQ(other["eigenvalues"], other["nodeQuadric"]["eigenvalues"]);
  }
  EXPECT_EQ(call_error("compute_eigenvalues_from_db", {{"structureId", 999}}),
            "No node quadric found for this structure");
  sql("DELETE FROM quadric_matrices WHERE entity_type = 'structure_y_edge'");
  // In direction mode, missing structure_y_edge rows fail the call instead of falling back to
  // another quadric.
  EXPECT_EQ(call_error("compute_eigenvalues_from_db", {{"structureId", s}, {"quadricMode", "direction"}}),
            "No structure_y_edge quadric found for this structure");

  // The import's own rows ("complement") are not what the recompute stores, so both of its
  // structures (the whole tree and its basal compartment) count; the recorded counts decide, not the
  // vertex and edge rows.
  EXPECT_EQ(call("check_evolving_quadrics"), json({{"hasMissingData", true}, {"missingCount", 2}}));
  sql("DELETE FROM persistent_quadrics WHERE structure_id = " + std::to_string(s) +
      "; DELETE FROM edges; DELETE FROM vertices;");
  // Deleting the persistent quadric, vertex and edge rows leaves the count at 2, which shows it
  // reads only the recorded counts.
  EXPECT_EQ(call("check_evolving_quadrics")["missingCount"], 2);
  sql("INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode) VALUES (" + std::to_string(s) +
      ", 1.0, 'direction')");
  // One 'direction' row at any step is enough for a structure to stop counting as missing.
  EXPECT_EQ(call("check_evolving_quadrics")["missingCount"], 1);
  sql("UPDATE dendritic_structures SET num_edges = 0; DELETE FROM persistent_quadrics;");
  // Structures recorded with zero edges are not counted even though they have no quadric rows.
  EXPECT_EQ(call("check_evolving_quadrics")["missingCount"], 0);
}

}  // namespace
}  // namespace selvane::desktop::testing
