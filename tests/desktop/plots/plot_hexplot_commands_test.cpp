// get_hexplot_from_db, get_directory_hexplot and get_hex_boxplot_from_db on real database files.
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "../plot_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::vector<std::string> kThreeNeurons = {"neurom/Neuron.swc", "morphio/simple-all-types.swc",
                                                "tmd/C010398B-P2.CNG.swc"};

class DbHexplot : public PlotDatabaseTest {};

// With nothing imported the command still answers rather than failing. The whole record is
// compared as text, so the field order, the nulls and the empty lists are all checked together.
TEST_F(DbHexplot, EmptyDatabaseAnswersTheFailureRecord) {
  const auto result = ordered("get_hexplot_from_db");
  EXPECT_EQ(result.dump(), R"({"success":false,"points":null,"totalStructures":0,)"
                           R"("error":"No quadric data found in database. Import some SWC files first.",)"
                           R"("intersection":null,"metadataOptions":[],"availableCompartments":[]})");
}

// The request asks for metric L1 and quadric type node, yet every point below reports L2 and edge.
// The test checks that these two arguments do not change which stored rows are plotted.
TEST_F(DbHexplot, WholeNeuronsOfImportedFilesWithTheirStoredEigenvalues) {
  import_data(kThreeNeurons);
  // Only Neuron gets a species and metadata. The metadata holds a string cell_type and a numeric
  // strain, so that the point fields can be checked for each kind of value.
  exec(
      "UPDATE neurons SET species = 'Mouse', metadata = '{\"cell_type\":\"pyramidal\",\"strain\":5}' "
      "WHERE name = 'Neuron'");
  const auto result = ordered("get_hexplot_from_db", {{"metric", "L1"}, {"quadricType", "node"}});
  EXPECT_EQ(keys(result),
            (std::vector<std::string>{"success", "points", "totalStructures", "error", "intersection",
                                      "metadataOptions", "availableCompartments"}));
  // totalStructures counts plotted structures, one whole structure per imported file. points holds
  // six entries per structure, so three files give 3 x 6 = 18.
  EXPECT_EQ(result["totalStructures"], 3);
  ASSERT_EQ(result["points"].size(), 18u);
  // Every structure type found among the imported structures is listed here in alphabetical order,
  // whichever of them are plotted.
  EXPECT_EQ(result["availableCompartments"],
            json({"apical_dendrite", "axon", "basal_dendrite", "full", "soma"}));
  // cellType is offered because one neuron's metadata has a string cell_type. strain is absent
  // because its value is a number.
  EXPECT_EQ(result["metadataOptions"], json({"quadricType", "fileName", "species", "cellType"}));

  std::set<std::string> labels;
  for (const auto& p : result["points"]) {
    labels.insert(p["fileName"]);
    EXPECT_EQ(p["metric"], "L2");
    EXPECT_EQ(p["quadricType"], "edge");
    EXPECT_EQ(p["compartment"], "full");
    // Each point's three eigenvalues are divided by their sum, so they add up to 1 within
    // rounding.
    EXPECT_NEAR(
        p["eigenvalue1"].get<double>() + p["eigenvalue2"].get<double>() + p["eigenvalue3"].get<double>(), 1,
        1e-12);
    // Only the point of the one neuron that was given a species carries a species key.
    EXPECT_EQ(p.contains("species"), p["fileName"] == "Neuron - full");
    EXPECT_FALSE(p.contains("strain"));  // a number is not a plot value
  }
  EXPECT_EQ(labels,
            (std::set<std::string>{"Neuron - full", "simple-all-types - full", "C010398B-P2.CNG - full"}));
  {
    // A structure named as its neuron (the whole neuron of the import pipeline) is labelled once.
    exec("UPDATE dendritic_structures SET name = 'Neuron' WHERE name = 'full' AND neuron_id = "
         "(SELECT id FROM neurons WHERE name = 'Neuron')");
    // Once the whole structure is renamed to its neuron's name, its label is just "Neuron" and not
    // "Neuron - Neuron". The other two labels keep the "name - structure" form.
    std::set<std::string> renamed;
    const auto again = ordered("get_hexplot_from_db", {{"metric", "L1"}, {"quadricType", "node"}});
    for (const auto& p : again["points"]) renamed.insert(p["fileName"]);
    EXPECT_EQ(renamed, (std::set<std::string>{"Neuron", "simple-all-types - full", "C010398B-P2.CNG - full"}));
    exec("UPDATE dendritic_structures SET name = 'full' WHERE name = 'Neuron'");
  }

  // The same eigenvalues as stored for the structure, divided by their sum.
  const std::int64_t id = scalar(
      "SELECT s.id FROM dendritic_structures s JOIN neurons n ON n.id = s.neuron_id "
      "WHERE n.name = 'Neuron' AND s.structure_type = 'full'");
  // The rows are declared outside the block so that they outlive the connection lock, which is
  // released at the closing brace.
  sql::Result<std::vector<QuadricMatrixRecord>> rows;
  {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock);
    rows = get_structure_quadrics(lock->connection(), id);
  }
  ASSERT_TRUE(rows);
  // The hexplot plots the structure_edge row. Dereferencing the result of find_if relies on the
  // import having stored such a row for this structure.
  const auto& edge =
      *std::find_if(rows->begin(), rows->end(), [](auto& r) { return r.entity_type == "structure_edge"; });
  // The plotted value is the stored one over the sum of all three. For example, stored 3, 2 and 1
  // give s = 6 and a plotted eigenvalue1 of 0.5.
  const double s = *edge.eigenvalue_1 + *edge.eigenvalue_2 + *edge.eigenvalue_3;
  for (const auto& p : result["points"]) {
    if (p["fileName"] != "Neuron - full") continue;
    EXPECT_DOUBLE_EQ(p["eigenvalue1"].get<double>(), *edge.eigenvalue_1 / s);
    EXPECT_EQ(p["species"], "Mouse");
    EXPECT_EQ(p["cellType"], "pyramidal");
  }
}

TEST_F(DbHexplot, FiltersModesAndQuadricChoice) {
  import_data(kThreeNeurons);
  // 'Mouse' and 'mouse' differ only in case, so the filter check below shows that species
  // filtering is case-sensitive.
  exec(
      "UPDATE neurons SET species = 'Mouse' WHERE name = 'Neuron';"
      "UPDATE neurons SET species = 'mouse' WHERE name = 'simple-all-types'");
  // labels runs the command and keeps each distinct fileName, so the six points of one structure
  // count once.
  auto labels = [&](json args) {
    std::set<std::string> out;
    const auto result = call("get_hexplot_from_db", std::move(args));
    for (const auto& p : result["points"]) out.insert(p["fileName"]);
    return out;
  };
  EXPECT_EQ(labels({{"filterSpecies", {"Mouse"}}}), (std::set<std::string>{"Neuron - full"}));
  // An empty filter list filters nothing, and all three neurons stay.
  EXPECT_EQ(labels({{"filterSpecies", json::array()}}).size(), 3u);

  // A filter that matches nothing is still a success with an empty point list. The intersection is
  // null even though it was asked for, and boxplotStats is left out.
  const auto none = ordered("get_hexplot_from_db", {{"filterSpecies", {"Rat"}}, {"showIntersection", true}});
  EXPECT_EQ(none["success"], true);
  EXPECT_EQ(none["points"], json::array());
  EXPECT_EQ(none["totalStructures"], 0);
  EXPECT_EQ(none["intersection"], nullptr);
  EXPECT_FALSE(none.contains("boxplotStats"));
  // When no plotted point carries species, metadataOptions falls back to the two fixed keys.
  EXPECT_EQ(none["metadataOptions"], json({"quadricType", "fileName"}));
  // The compartment list is still built from all five structure types, unaffected by the species
  // filter.
  EXPECT_EQ(none["availableCompartments"].size(), 5u);

  // "Whole" is not "whole": without compartments or compartment, every structure is plotted.
  const auto whole_capital = call("get_hexplot_from_db", {{"compartmentMode", "Whole"}});
  // The expected count is every structure with a structure_edge quadric whose eigenvalues do not
  // sum to about zero. entity_id is stored as text, which is why the id is cast before the join.
  EXPECT_EQ(whole_capital["totalStructures"],
            scalar("SELECT COUNT(*) FROM dendritic_structures s JOIN quadric_matrices q "
                   "ON q.entity_id = CAST(s.id AS TEXT) AND q.entity_type = 'structure_edge' "
                   "AND ABS(q.eigenvalue_1 + q.eigenvalue_2 + q.eigenvalue_3) >= 1e-10"));
  EXPECT_GT(whole_capital["totalStructures"].get<int>(), 3);
  // Other modes: the list of compartments, then the one compartment.
  EXPECT_EQ(labels({{"compartmentMode", "other"}, {"compartment", "axon"}}),
            (std::set<std::string>{"Neuron - axon", "C010398B-P2.CNG - axon"}));
  // In per_compartment mode, "basal" selects Neuron's basal structure and leaves out its axon, as
  // the next check confirms.
  EXPECT_EQ(labels({{"compartmentMode", "per_compartment"}, {"compartmentTypes", {"basal"}}})
                .count("Neuron - basal"),
            1u);
  EXPECT_EQ(labels({{"compartmentMode", "per_compartment"}, {"compartmentTypes", {"basal"}}})
                .count("Neuron - axon"),
            0u);

  // "direction" plots the direction rows; "Direction" is not "direction".
  const auto direction = call("get_hexplot_from_db", {{"quadricMode", "direction"}});
  const auto capital = call("get_hexplot_from_db", {{"quadricMode", "Direction"}});
  const auto complement = call("get_hexplot_from_db");
  // Direction mode plots rows whose quadric type reads y_edge.
  EXPECT_EQ(direction["points"][0]["quadricType"], "y_edge");
  // The unknown mode "Direction" gives exactly the default answer, and the direction points have
  // different coordinates from it.
  EXPECT_EQ(capital, complement);
  EXPECT_NE(direction["points"][0]["x"], complement["points"][0]["x"]);
}

TEST_F(DbHexplot, MergedGroupsSumTheirMembersAndKeepToTheFilters) {
  import_data(kThreeNeurons);
  // Every neuron except Neuron is marked Mouse, so the species filter later drops only Neuron.
  exec("UPDATE neurons SET species = 'Mouse' WHERE name <> 'Neuron'");
  // In merged mode the matching structures of one neuron are combined into one group labelled
  // "Merged".
  const json args = {{"compartmentMode", "merged"}, {"compartmentTypes", {"basal", "apical"}}};
  const auto result = call("get_hexplot_from_db", args);
  std::set<std::string> labels;
  for (const auto& p : result["points"]) {
    labels.insert(p["fileName"]);
    EXPECT_EQ(p["compartment"], "Merged");
  }
  // simple-all-types has no dendrite, so no group.
  EXPECT_EQ(labels, (std::set<std::string>{"Neuron - Merged", "C010398B-P2.CNG - Merged"}));
  // There is one group per neuron that has a matching structure, which gives 2.
  EXPECT_EQ(result["totalStructures"], 2);

  // A neuron the user filtered out is not plotted in merged mode either.
  json filtered = args;
  // Adding the species filter drops Neuron, so its merged group disappears as well.
  filtered["filterSpecies"] = {"Mouse"};
  labels.clear();
  const auto kept = call("get_hexplot_from_db", filtered);
  for (const auto& p : kept["points"]) labels.insert(p["fileName"]);
  EXPECT_EQ(labels, (std::set<std::string>{"C010398B-P2.CNG - Merged"}));

  // An empty type list plots every structure of the quadric separately.
  const auto unmerged =
      call("get_hexplot_from_db", {{"compartmentMode", "merged"}, {"compartmentTypes", json::array()}});
  // More than three structures are counted, because each one is plotted on its own rather than as
  // a group.
  EXPECT_GT(unmerged["totalStructures"].get<int>(), 3);
}

TEST_F(DbHexplot, MergedGroupIsTheEigenvaluesOfTheSummedMatrices) {
  const auto n = add_neuron("cell");
  const auto a = add_structure(n, "basal", "basal_dendrite");
  const auto b = add_structure(n, "apical", "apical_dendrite");
  // Structure a stores eigenvalues 3, 1, 0 and b stores 1, 1, 0. The type "dendrite" selects both
  // the basal and the apical structure.
  add_quadric("structure_edge", std::to_string(a), std::array<double, 3>{3, 1, 0});
  add_quadric("structure_edge", std::to_string(b), std::array<double, 3>{1, 1, 0});
  const auto result =
      call("get_hexplot_from_db", {{"compartmentMode", "merged"}, {"compartmentTypes", {"dendrite"}}});
  // The two structures form one group, which is six points.
  ASSERT_EQ(result["points"].size(), 6u);
  EXPECT_EQ(result["points"][0]["fileName"], "cell - Merged");
  // The expected values are 3+1, 1+1 and 0+0, which is 4, 2, 0, each divided by their total of 6.
  EXPECT_DOUBLE_EQ(result["points"][0]["eigenvalue1"].get<double>(), 4.0 / 6);
  EXPECT_DOUBLE_EQ(result["points"][0]["eigenvalue2"].get<double>(), 2.0 / 6);
  EXPECT_DOUBLE_EQ(result["points"][0]["eigenvalue3"].get<double>(), 0);
}

TEST_F(DbHexplot, OneStructureGivesSixPointsAndASingleVertexPolygon) {
  const auto n = add_neuron("solo", "Rat", R"({"age":"P14"})");
  const auto full = add_structure(n, "whole", std::nullopt);  // no stored type: matches "full"
  // The eigenvalues 1, -1, 0 of "zero" sum to zero, so this structure is not plotted and
  // totalStructures stays 1.
  const auto zero = add_structure(n, "zero", "full");
  add_quadric("structure_edge", std::to_string(full), std::array<double, 3>{3, 2, 1});
  add_quadric("structure_edge", std::to_string(zero), std::array<double, 3>{1, -1, 0});
  // A node row with other values is added for the same structure. The plot reads the edge row, so
  // 9, 9, 9 does not appear.
  add_quadric("structure_node", std::to_string(full), std::array<double, 3>{9, 9, 9});

  const auto result = ordered("get_hexplot_from_db", {{"showIntersection", true}});
  ASSERT_EQ(result["points"].size(), 6u);
  EXPECT_EQ(result["totalStructures"], 1);
  const auto& p = result["points"][0];
  // Stored 3, 2, 1 sum to 6, giving 0.5, 2/6 and 1/6.
  EXPECT_DOUBLE_EQ(p["eigenvalue1"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(p["eigenvalue2"].get<double>(), 2.0 / 6);
  EXPECT_DOUBLE_EQ(p["eigenvalue3"].get<double>(), 1.0 / 6);
  // The key order is coordinates, metric, the three eigenvalues, label, quadric type, then species
  // and each metadata key, here age from the metadata JSON.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"x", "y", "metric", "eigenvalue1", "eigenvalue2",
                                               "eigenvalue3", "fileName", "quadricType", "species", "age"}));
  EXPECT_EQ(p["fileName"], "solo - whole");
  // With a single structure the intersection polygon has one vertex, and boxplotStats appears
  // because showIntersection was set and points exist.
  ASSERT_TRUE(result["intersection"].is_array());
  EXPECT_EQ(result["intersection"].size(), 1u);
  EXPECT_EQ(keys(result["boxplotStats"]), (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(keys(result["boxplotStats"]["e1"]),
            (std::vector<std::string>{"min", "q1", "median", "q3", "max"}));
  // With one sample every quartile equals that sample, so q1 is 0.5.
  EXPECT_DOUBLE_EQ(result["boxplotStats"]["e1"]["q1"].get<double>(), 0.5);
  // Only "full" is listed: "zero" is stored as full, and "whole", stored without a type, is
  // reported as full too.
  EXPECT_EQ(result["availableCompartments"], json({"full"}));
  EXPECT_EQ(result["metadataOptions"], json({"quadricType", "fileName", "species", "age"}));
}

// ---- get_directory_hexplot ---------------------------------------------------------------------------

class DirectoryHexplot : public AppTest {
 protected:
  // run sends the command and expects an answer rather than an error.
  json run(json args) { return expect_answer(*state_, "get_directory_hexplot", std::move(args)); }
};

TEST_F(DirectoryHexplot, GoodFilesGiveSixPointsEachAndABadFileItsError) {
  const fs::path dir = temp_ / "cells";
  fs::create_directories(dir);
  // The copies test the file name rules: c.SWC shows that the extension is matched without regard
  // to case, while notes.txt is not read at all.
  fs::copy_file(kDataDir / "neurom/Neuron.swc", dir / "a.swc");
  fs::copy_file(kDataDir / "morphio/simple-all-types.swc", dir / "cell.1.swc");
  fs::copy_file(kDataDir / "neurom/simple.swc", dir / "c.SWC");
  // The second line has "x" where a coordinate belongs, so this file fails to parse.
  write_text(dir / "broken.swc", "1 1 0 0 0 1 -1\n2 3 x 0 0 1 1\n");
  write_text(dir / "notes.txt", "not a reconstruction");

  const auto result = run({{"directory", dir.string()}, {"metric", "L1"}, {"quadricType", "node"}});
  EXPECT_EQ(result["success"], true);
  // Four files are counted, three good ones and the broken one; notes.txt is not among them.
  EXPECT_EQ(result["totalFiles"], 4);
  EXPECT_EQ(result["successfulFiles"], 3);
  EXPECT_EQ(result["failedFiles"], 1);
  ASSERT_EQ(result["errors"].size(), 1u);
  // Each error starts with the file's stem, followed by the parse message.
  EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with("broken: Parse error: "))
      << result["errors"][0];
  // Three good files at six points each give 18.
  ASSERT_EQ(result["points"].size(), 18u);
  std::set<std::string> labels;
  for (const auto& p : result["points"]) {
    labels.insert(p["fileName"]);
    EXPECT_EQ(p["quadricType"], "edge");
    // Points read from files carry no compartment or species fields.
    EXPECT_FALSE(p.contains("compartment"));
    EXPECT_FALSE(p.contains("species"));
  }
  // The label drops only the last extension, so "cell.1.swc" becomes "cell.1".
  EXPECT_EQ(labels, (std::set<std::string>{"a", "cell.1", "c"}));
  EXPECT_EQ(result["intersection"], nullptr);
  EXPECT_FALSE(result.contains("boxplotStats"));

  // Direction mode changes the points. Calling with no metric or quadric type gives the same
  // points as the L1/node call above.
  const auto direction = run({{"directory", dir.string()}, {"quadricMode", "direction"}});
  EXPECT_NE(direction["points"], result["points"]);
  EXPECT_EQ(run({{"directory", dir.string()}})["points"], result["points"]);

  // With showIntersection set, a run that has points gains boxplotStats.
  const auto boxed = run({{"directory", dir.string()}, {"showIntersection", true}});
  EXPECT_TRUE(boxed.contains("boxplotStats"));
}

TEST_F(DirectoryHexplot, UnusableDirectoriesAndAllFilesFailing) {
  const fs::path dir = temp_ / "tree";
  write_text(dir / "sub" / "deep.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 1 1 0 1 2\n");
  write_text(dir / "file.swc", "garbage\n");
  // failure builds the full answer for a directory that cannot be used: zero counts, null points
  // and intersection, and the given error.
  auto failure = [](const std::string& error) {
    return json{{"success", false}, {"points", nullptr},       {"totalFiles", 0}, {"successfulFiles", 0},
                {"failedFiles", 0}, {"errors", json::array()}, {"error", error},  {"intersection", nullptr}};
  };
  // A regular file and a missing path both count as "not a directory".
  EXPECT_EQ(run({{"directory", (dir / "file.swc").string()}}), failure("Path is not a directory"));
  EXPECT_EQ(run({{"directory", (temp_ / "missing").string()}}), failure("Path is not a directory"));
  EXPECT_EQ(run({{"directory", (temp_ / "home").string()}}), failure("No SWC files found in directory"));
  fs::remove(dir / "file.swc");
  // deep.swc sits only in sub, so a scan that is not recursive finds nothing, while the recursive
  // one below reads it.
  EXPECT_EQ(run({{"directory", dir.string()}}), failure("No SWC files found in directory"));
  EXPECT_EQ(run({{"directory", dir.string()}, {"recursive", true}})["successfulFiles"], 1);

  write_text(dir / "file.swc", "garbage\n");
  fs::remove_all(dir / "sub");
  // When every file fails, the run is still a success with empty points, and no intersection or
  // boxplotStats is given even though they were asked for.
  const auto all_failed = run({{"directory", dir.string()}, {"showIntersection", true}});
  EXPECT_EQ(all_failed["success"], true);
  EXPECT_EQ(all_failed["points"], json::array());
  EXPECT_EQ(all_failed["failedFiles"], 1);
  EXPECT_EQ(all_failed["intersection"], nullptr);
  EXPECT_FALSE(all_failed.contains("boxplotStats"));

  // Leaving out the directory key is refused during argument parsing, before any scanning.
  EXPECT_EQ(
      expect_error(*state_, "get_directory_hexplot", {{"recursive", true}}),
      "invalid args `directory` for command `get_directory_hexplot`: command get_directory_hexplot missing "
      "required key directory");
}

// ---- get_hex_boxplot_from_db -------------------------------------------------------------------------

class HexBoxplot : public PlotDatabaseTest {};

TEST_F(HexBoxplot, SummariesAndPolygonOfImportedNeurons) {
  // The empty database answer is compared as exact text, so its key order and null fields are
  // fixed.
  EXPECT_EQ(
      ordered("get_hex_boxplot_from_db").dump(),
      R"({"success":false,"e1Boxplot":null,"e2Boxplot":null,"e3Boxplot":null,"intersectionVertices":null,)"
      R"("sixfoldVertices":null,"numPoints":0,"error":"No quadric data found in database"})");

  import_data({"neurom/Neuron.swc", "morphio/simple-all-types.swc", "tmd/C010398B-P2.CNG.swc",
               "neurom/simple.swc", "neurom/strahler.swc"});
  // In the default whole mode the compartments list is not used, and each of the five neurons
  // gives one sample.
  const auto result = ordered("get_hex_boxplot_from_db", {{"compartments", {"axon"}}});  // ignored in "whole"
  EXPECT_EQ(keys(result),
            (std::vector<std::string>{"success", "e1Boxplot", "e2Boxplot", "e3Boxplot",
                                      "intersectionVertices", "sixfoldVertices", "numPoints", "error"}));
  // numPoints counts samples, one per whole neuron, not the six plotted positions of each.
  EXPECT_EQ(result["numPoints"], 5);
  EXPECT_EQ(keys(result["e1Boxplot"]), (std::vector<std::string>{"min", "q1", "median", "q3", "max", "iqr"}));
  // iqr is q3 minus q1.
  EXPECT_DOUBLE_EQ(result["e2Boxplot"]["iqr"].get<double>(),
                   result["e2Boxplot"]["q3"].get<double>() - result["e2Boxplot"]["q1"].get<double>());
  // The intersection polygon can be absent. When it is present, sixfoldVertices holds six entries
  // and the first one equals it.
  if (result["intersectionVertices"].is_array()) {
    ASSERT_EQ(result["sixfoldVertices"].size(), 6u);
    EXPECT_EQ(result["sixfoldVertices"][0], result["intersectionVertices"]);
  }

  const auto basal =
      call("get_hex_boxplot_from_db", {{"compartmentMode", "per_compartment"}, {"compartments", {"basal"}}});
  // per_compartment mode with "basal" takes one sample for each basal_dendrite structure in the
  // database.
  EXPECT_EQ(basal["numPoints"],
            scalar("SELECT COUNT(*) FROM dendritic_structures WHERE structure_type = 'basal_dendrite'"));

  exec("UPDATE neurons SET species = 'Mouse'");
  EXPECT_EQ(call("get_hex_boxplot_from_db", {{"filterSpecies", {"Mouse"}}})["numPoints"], 5);
  // When the filter removes every sample, this message is given instead of an empty summary.
  EXPECT_EQ(call("get_hex_boxplot_from_db", {{"filterSpecies", {"Rat"}}})["error"],
            "No eigenvalue data matches the current filters.");
}

TEST_F(HexBoxplot, SamplesFromHandMadeRows) {
  const auto n = add_neuron("cell");
  const auto a = add_structure(n, "a", "full");
  const auto b = add_structure(n, "b", "full");
  // This edge row has no eigenvalues, so it yields no sample.
  add_quadric("structure_edge", std::to_string(a), std::nullopt);
  // Without eigenvalues and without a type list there is nothing, and no filter was in force.
  EXPECT_EQ(call("get_hex_boxplot_from_db", {{"compartmentMode", "per_compartment"}})["error"],
            "No valid eigenvalue data found.");
  // The same empty data gives a different message in whole mode, where no type list was needed.
  EXPECT_EQ(call("get_hex_boxplot_from_db")["error"], "No eigenvalue data matches the current filters.");

  // "+id" names the structure; "12a"-like ids are skipped. A single sample is not clamped, and its
  // bands meet in one point only: no polygon.
  add_quadric("structure_edge", "+" + std::to_string(b), std::array<double, 3>{2, 1, -2});
  add_quadric("structure_edge", std::to_string(b) + "a", std::array<double, 3>{1, 1, 1});
  add_quadric("structure_edge", "+", std::array<double, 3>{1, 1, 1});
  // A second row for a sums to zero, so it is also dropped, leaving b's 2, 1, -2 as the only
  // sample.
  add_quadric("structure_edge", std::to_string(a), std::array<double, 3>{1, -1, 0});  // sums to zero
  const auto one = call("get_hex_boxplot_from_db");
  EXPECT_EQ(one["success"], true);
  EXPECT_EQ(one["numPoints"], 1);
  // The boxplot uses the raw sample and does not normalise it: e1 is 2 and e3 is -2.
  EXPECT_EQ(one["e1Boxplot"],
            json({{"min", 2}, {"q1", 2}, {"median", 2}, {"q3", 2}, {"max", 2}, {"iqr", 0}}));
  EXPECT_EQ(one["e3Boxplot"]["median"], -2);
  // A single sample gives no polygon, so both vertex fields are null.
  EXPECT_EQ(one["intersectionVertices"], nullptr);
  EXPECT_EQ(one["sixfoldVertices"], nullptr);
}

}  // namespace
}  // namespace selvane::desktop::testing
