// get_hexplot_curves_from_db and get_path_curves_from_db on real database files.
#include <set>

#include <gtest/gtest.h>

#include "../plot_test_support.h"
#include "plots/hexplot.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;
using Triple = std::optional<std::array<double, 3>>;

class Curves : public PlotDatabaseTest {
 protected:
  // One row per (time step, triple) pair, all written by a single insert; a nullopt triple leaves
  // all three eigenvalues unset.
  void add_steps(std::int64_t structure, const std::string& mode,
                 const std::vector<std::pair<double, Triple>>& steps) {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock);
    std::vector<PersistentQuadricRecord> records;
    for (const auto& [t, e] : steps) {
      PersistentQuadricRecord r;
      r.structure_id = structure;
      r.time_step = t;
      r.quadric_mode = mode;
      if (e) {
        r.eigenvalue_1 = (*e)[0];
        r.eigenvalue_2 = (*e)[1];
        r.eigenvalue_3 = (*e)[2];
      }
      records.push_back(r);
    }
    ASSERT_TRUE(insert_persistent_quadrics(lock->connection(), records));
  }

  // Aggregate order is path, depth, parent, t, e, source, so {2, 1, 0, 2, e, "basal_dendrite"} is
  // path 2 at depth 1 under path 0, at time step 2.
  struct PathRow {
    std::int64_t path, depth;
    std::optional<std::int64_t> parent;
    double t;
    Triple e;
    std::optional<std::string> source;
  };
  void add_path_rows(std::int64_t structure, const std::string& criterion, const std::vector<PathRow>& rows) {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock);
    std::vector<PathPersistentQuadricRecord> records;
    for (const PathRow& p : rows) {
      PathPersistentQuadricRecord r;
      r.structure_id = structure;
      r.path_index = p.path;
      r.path_depth = p.depth;
      r.parent_path_index = p.parent;
      r.criterion = criterion;
      // Every hand-made path row uses the "direction" mode, which get_path_curves_from_db reads
      // when no mode is given.
      r.quadric_mode = "direction";
      r.time_step = p.t;
      if (p.e) {
        r.eigenvalue_1 = (*p.e)[0];
        r.eigenvalue_2 = (*p.e)[1];
        r.eigenvalue_3 = (*p.e)[2];
      }
      r.source_compartment = p.source;
      records.push_back(r);
    }
    auto done = insert_path_persistent_quadrics(lock->connection(), records);
    ASSERT_TRUE(done) << done.error();
  }
};

TEST_F(Curves, ImportedNeuronsBeforeAndAfterTheRecompute) {
  // With no neurons at all the command fails with the filter message, not with an empty success.
  EXPECT_EQ(call("get_hexplot_curves_from_db"), json({{"success", false},
                                                      {"curves", json::array()},
                                                      {"totalStructures", 0},
                                                      {"error", "No neurons found matching filters"},
                                                      {"availableCompartments", json::array()}}));
  import_data({"neurom/Neuron.swc", "morphio/simple-all-types.swc"});

  // The import stores complement rows only; the default mode reads direction rows.
  const auto none = call("get_hexplot_curves_from_db");
  EXPECT_EQ(none["success"], true);
  EXPECT_EQ(none["curves"], json::array());
  // The compartment list is filled even when no curve is returned.
  const auto types = none["availableCompartments"].get<std::set<std::string>>();
  EXPECT_EQ(types, (std::set<std::string>{"full", "soma", "axon", "basal_dendrite", "apical_dendrite"}));

  const auto complement =
      ordered("get_hexplot_curves_from_db", {{"quadricMode", "complement"}, {"metric", "L1"}});
  ASSERT_EQ(complement["totalStructures"], 2);
  const auto& curve = complement["curves"][0];
  EXPECT_EQ(keys(curve), (std::vector<std::string>{"structureId", "neuronId", "neuronName", "structureType",
                                                   "points", "species", "brainRegion", "cellType"}));
  EXPECT_EQ(curve["structureType"], "full");
  EXPECT_EQ(keys(curve["points"][0]),
            (std::vector<std::string>{"x", "y", "filtration", "eigenvalue1", "eigenvalue2", "eigenvalue3"}));
  // A stored row becomes a point only when at least one eigenvalue is above zero; rows with all
  // eigenvalues at or below zero, or null, give none.
  EXPECT_EQ(
      curve["points"].size(),
      scalar(
          "SELECT COUNT(*) FROM persistent_quadrics WHERE quadric_mode = 'complement' AND structure_id = " +
          curve["structureId"].dump() + " AND (eigenvalue_1 > 0 OR eigenvalue_2 > 0 OR eigenvalue_3 > 0)"));
  // Points come back sorted by filtration, never going down.
  double last = -1e300;
  for (const auto& p : curve["points"]) {
    EXPECT_GE(p["filtration"].get<double>(), last);
    last = p["filtration"];
  }

  call("recompute_evolving_quadrics", {{"criterion", "length"}});
  EXPECT_EQ(call("get_hexplot_curves_from_db")["totalStructures"], 2);
  // A mode written with a capital letter gives the same answer as giving no mode at all.
  EXPECT_EQ(call("get_hexplot_curves_from_db", {{"quadricMode", "Complement"}}),
            call("get_hexplot_curves_from_db"));
  const auto paths = ordered("get_path_curves_from_db", {{"criterion", "length"}});
  EXPECT_EQ(keys(paths),
            (std::vector<std::string>{"success", "curves", "totalStructures", "maxDepth", "error"}));
  // One structure is counted for each distinct structure that has length rows.
  EXPECT_EQ(
      paths["totalStructures"],
      scalar("SELECT COUNT(DISTINCT structure_id) FROM path_persistent_quadrics WHERE criterion = 'length'"));
  EXPECT_GE(paths["totalStructures"].get<int>(), 1);
  ASSERT_FALSE(paths["curves"].empty());
  // parentPathIndex is the last key of each path curve.
  EXPECT_EQ(keys(paths["curves"][0]).back(), "parentPathIndex");
  EXPECT_GE(paths["maxDepth"].get<int>(), 1);
  // Path curves read only rows of the mode asked for, and here no complement path rows come back.
  EXPECT_EQ(
      call("get_path_curves_from_db", {{"criterion", "length"}, {"quadricMode", "complement"}})["curves"],
      json::array());
}

TEST_F(Curves, ClampedPointsAndTheTypeListOfEachMode) {
  // Species and cell type come from the neuron; no brain region is given, so it comes back null.
  const auto n = add_neuron("cell", "Mouse", R"({"cell_type":"granule"})");
  const auto full = add_structure(n, "full", "full");
  const auto axon = add_structure(n, "axon", "axon");
  const auto basal = add_structure(n, "basal", "basal_dendrite");
  const auto bare = add_structure(n, "bare", "apical_dendrite");
  // Step 2 has a negative first eigenvalue and step 1 has only non-positive ones, which exercises
  // both clamping and dropping.
  add_steps(full, "direction",
            {{2, std::array<double, 3>{-0.2, 3, 1}}, {1, std::array<double, 3>{-1, 0, 0}}});
  add_steps(axon, "direction", {{1, std::array<double, 3>{1, 1, 0}}});
  add_steps(basal, "direction", {{1, std::array<double, 3>{2, 1, 0}}});
  // With every eigenvalue unset, the apical structure gives no points and so no curve in any mode.
  add_steps(bare, "direction", {{1, std::nullopt}, {2, std::nullopt}});

  // In the default mode only the "full" structure gives a curve.
  const auto whole = call("get_hexplot_curves_from_db");
  ASSERT_EQ(whole["curves"].size(), 1u);
  const auto& c = whole["curves"][0];
  EXPECT_EQ(c["species"], "Mouse");
  EXPECT_EQ(c["cellType"], "granule");
  EXPECT_EQ(c["brainRegion"], nullptr);
  ASSERT_EQ(c["points"].size(), 1u);  // the all-negative step has no point
  const auto p = c["points"][0];
  // -0.2 is clamped to 0, and the triple (0,3,1) has sum 4, so hex_point receives 0/4, 3/4 = 0.75
  // and 1/4 = 0.25.
  EXPECT_EQ(p["eigenvalue1"], 0);
  EXPECT_EQ(p["eigenvalue2"], 3);
  EXPECT_EQ(p["eigenvalue3"], 1);
  EXPECT_DOUBLE_EQ(p["x"].get<double>(), plots::hex_point(0, 0.75, 0.25).x);
  EXPECT_DOUBLE_EQ(p["y"].get<double>(), plots::hex_point(0, 0.75, 0.25).y);
  // Filtration is the time step of the surviving row.
  EXPECT_EQ(p["filtration"], 2);

  auto curve_types = [&](json args) {
    std::set<std::string> out;
    const auto result = call("get_hexplot_curves_from_db", std::move(args));
    for (const auto& curve : result["curves"]) out.insert(curve["structureType"]);
    return out;
  };
  using S = std::set<std::string>;
  // The short names "basal" and "apical" match the dendrite types, but the apical structure has no
  // points, so only basal_dendrite remains.
  EXPECT_EQ(curve_types({{"compartmentMode", "per_compartment"}, {"compartmentTypes", {"basal", "apical"}}}),
            S{"basal_dendrite"});
  // With no list given, every structure that has points is returned: full, axon and
  // basal_dendrite.
  EXPECT_EQ(curve_types({{"compartmentMode", "per_compartment"}}), (S{"full", "axon", "basal_dendrite"}));
  // An unrecognised mode falls back on the single "compartment" key; "all" selects all three
  // structures that have points.
  EXPECT_EQ(curve_types({{"compartmentMode", "other"}, {"compartment", "axon"}}), S{"axon"});
  EXPECT_EQ(curve_types({{"compartmentMode", "other"}, {"compartment", "all"}}).size(), 3u);
  // An empty "compartments" list given beside "compartment" still yields all three types, so
  // "axon" is not applied here.
  EXPECT_EQ(
      curve_types({{"compartmentMode", "other"}, {"compartments", json::array()}, {"compartment", "axon"}})
          .size(),
      3u);
  EXPECT_EQ(curve_types({{"compartmentMode", "merged"}}), S{"full"});
  // The neuron's cell type is granule, so filtering on pyramidal leaves nothing.
  EXPECT_EQ(call("get_hexplot_curves_from_db", {{"filterCellType", {"pyramidal"}}})["error"],
            "No neurons found matching filters");
}

TEST_F(Curves, PathCurvesOfTheWholeNeuronStructure) {
  const auto n = add_neuron("cell");
  add_structure(n, "soma", "soma");  // oldest, but not a whole-neuron structure
  const auto full = add_structure(n, "full", "full");
  // This neuron has only an axon and no whole-neuron structure, so its depth-5 rows count toward
  // neither maxDepth nor totalStructures below.
  const auto only_parts = add_neuron("parts");
  const auto part = add_structure(only_parts, "axon", "axon");
  const std::array<double, 3> e{2, 1, 0};
  // Path 0 has two steps, one with -1 to clamp; path 1 has a depth but no eigenvalues; path 2 is a
  // basal path under path 0.
  add_path_rows(full, "length",
                {{0, 0, std::nullopt, 1, e, std::nullopt},
                 {0, 0, std::nullopt, 0.5, std::array<double, 3>{1, 1, -1}, std::nullopt},
                 {1, 3, 0, 1, std::nullopt, "axon"},
                 {2, 1, 0, 2, e, "basal_dendrite"}});
  add_path_rows(part, "length", {{0, 5, std::nullopt, 1, e, std::nullopt}});
  // Combined criteria are stored with their four weights to two decimals in the name.
  add_path_rows(full, "combined_0.50_0.20_0.20_0.10", {{0, 0, std::nullopt, 1, e, std::nullopt}});
  add_path_rows(full, "combined_0.25_0.25_0.25_0.25", {{4, 0, std::nullopt, 1, e, std::nullopt}});

  const auto all = call("get_path_curves_from_db", {{"criterion", "length"}});
  EXPECT_EQ(all["totalStructures"], 1);
  EXPECT_EQ(all["maxDepth"], 3);  // path 1 has no point, but its rows count
  ASSERT_EQ(all["curves"].size(), 2u);
  EXPECT_EQ(all["curves"][0]["pathIndex"], 0);
  EXPECT_EQ(all["curves"][0]["parentPathIndex"], nullptr);
  EXPECT_EQ(all["curves"][0]["structureId"], full);
  EXPECT_EQ(all["curves"][0]["structureType"], "full");
  // The 0.5 step comes before the step at 1 because points are sorted by filtration.
  EXPECT_EQ(all["curves"][0]["points"][0]["filtration"], 0.5);
  EXPECT_EQ(all["curves"][0]["points"][0]["eigenvalue3"], 0);  // clamped
  EXPECT_EQ(all["curves"][1]["pathIndex"], 2);
  EXPECT_EQ(all["curves"][1]["pathDepth"], 1);
  EXPECT_EQ(all["curves"][1]["parentPathIndex"], 0);

  // Paths are picked by source_compartment, so only path 2 matches, and maxDepth then counts only
  // the matching rows.
  const auto basal = call(
      "get_path_curves_from_db",
      {{"criterion", "length"}, {"compartmentMode", "per_compartment"}, {"compartmentTypes", {"basal"}}});
  ASSERT_EQ(basal["curves"].size(), 1u);
  EXPECT_EQ(basal["curves"][0]["pathIndex"], 2);
  EXPECT_EQ(basal["maxDepth"], 1);
  // Under an unrecognised mode, ["full"] keeps path 0, the path with no source compartment.
  const auto full_only =
      call("get_path_curves_from_db",
           {{"criterion", "length"}, {"compartmentMode", "x"}, {"compartments", {"full"}}});
  ASSERT_EQ(full_only["curves"].size(), 1u);
  EXPECT_EQ(full_only["curves"][0]["pathIndex"], 0);

  // Without weights, "combined" matches the rows stored with all four weights at 0.25 (path 4);
  // weights 0.5, 0.2, 0.2 and 0.1 select path 0.
  EXPECT_EQ(call("get_path_curves_from_db", {{"criterion", "combined"}})["curves"][0]["pathIndex"], 4);
  EXPECT_EQ(call("get_path_curves_from_db", {{"criterion", "combined"},
                                             {"wLength", 0.5},
                                             {"wStraightness", 0.2},
                                             {"wCentrality", 0.2},
                                             {"wRadius", 0.1}})["curves"][0]["pathIndex"],
            0);
  // The criterion is matched exactly, so "Combined" finds no rows.
  EXPECT_EQ(call("get_path_curves_from_db", {{"criterion", "Combined"}})["totalStructures"], 0);
  // An unmatched species filter is still a success, with empty curves and maxDepth 0, unlike the
  // failure the hexplot command gives for an empty database.
  EXPECT_EQ(call("get_path_curves_from_db", {{"criterion", "length"}, {"filterSpecies", {"Rat"}}}),
            json({{"success", true},
                  {"curves", json::array()},
                  {"totalStructures", 0},
                  {"maxDepth", 0},
                  {"error", nullptr}}));
  // A missing criterion is rejected while the arguments are parsed, before any query runs.
  EXPECT_EQ(call_error("get_path_curves_from_db"),
            "invalid args `criterion` for command `get_path_curves_from_db`: command get_path_curves_from_db "
            "missing "
            "required key criterion");
}

}  // namespace
}  // namespace selvane::desktop::testing
