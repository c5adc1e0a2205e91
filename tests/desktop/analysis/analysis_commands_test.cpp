// Path decomposition, evolving quadric, Sholl, L-measure, tortuosity, subtree, comparison and
// coloured vertices through the command table.
#include <gtest/gtest.h>

#include <random>

#include "../analysis_test_trees.h"
#include "../database_test_support.h"
#include "analysis/lmeasure.h"
#include "analysis/sholl.h"
#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

namespace m = selvane::morphology;
using nlohmann::json;

// kData is the shared data folder named by SELVANE_DATA_DIR; kNeuron and kStrahler are the two
// files most tests here read.
const fs::path kData = SELVANE_DATA_DIR;
const std::string kNeuron = (kData / "neurom" / "Neuron.swc").string();
const std::string kStrahler = (kData / "neurom" / "strahler.swc").string();

// Adds two helpers to the database fixture. file writes a text into the fixture's temporary folder
// and returns its path, so each test can make small SWC files inline. scalar reads one integer
// result of a query through a locked connection; the tests use it to look up the ids an import
// created.
class AnalysisCommands : public DatabaseTest {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = temp_ / name;
    write_text(path, text);
    return path.string();
  }
  std::int64_t scalar(const std::string& query) {
    auto lock = get_connection(db());
    return count(lock->connection(), query);
  }
};

// Four samples 10 apart along x give one maximal path of 4 vertices and 3 edges, with length 30
// and no parent path.
TEST_F(AnalysisCommands, PathDecompositionOfAStraightChainAndOfOneVertex) {
  const std::string chain = file("chain.swc", "1 3 0 0 0 1 -1\n2 3 10 0 0 1 1\n3 3 20 0 0 1 2\n4 3 30 0 0 1 3\n");
  const json r = call("compute_path_decomposition", {{"swcPath", chain}});
  ASSERT_EQ(r["nPaths"], 1);
  const json& p = r["paths"][0];
  EXPECT_EQ(p["vertexIds"], json({"1", "2", "3", "4"}));
  EXPECT_EQ(p["nVertices"], 4);
  EXPECT_EQ(p["nEdges"], 3);
  // The closed-form eigen-solver is exact to rounding.
  EXPECT_NEAR(p["eigenvalues"][0].get<double>(), 30.0, 1e-12);
  EXPECT_NEAR(p["eigenvalues"][1].get<double>(), 30.0, 1e-12);
  EXPECT_NEAR(p["eigenvalues"][2].get<double>(), 0.0, 1e-12);
  EXPECT_EQ(p["pathLength"], 30.0);
  EXPECT_NEAR(p["linearity"].get<double>(), 0.5, 1e-12);
  EXPECT_NEAR(p["planarity"].get<double>(), 0.0, 1e-12);
  EXPECT_EQ(p["anisotropy"], 0.0);
  EXPECT_EQ(p["isMaximal"], true);
  EXPECT_TRUE(p["parentPathIndex"].is_null());
  EXPECT_EQ(r["maximalPathLength"], 30.0);
  EXPECT_EQ(r["totalLength"], 30.0);

  // The dump is compared as a whole. Keys come out sorted by name and doubles keep their .0, so
  // any change to the fields or the number format shows up here. A lone vertex still makes one
  // path, with every measure 0.
  const json one = call("compute_path_decomposition", {{"swcPath", file("one.swc", "5 1 1 2 3 1 -1\n")}});
  EXPECT_EQ(one.dump(),
            R"({"criterion":"length","maximalPathLength":0.0,"nPaths":1,"paths":[{"anisotropy":0.0,"eigenvalues":[0.0,0.0,0.0],)"
            R"("isMaximal":true,"linearity":0.0,"nEdges":0,"nVertices":1,"parentPathIndex":null,"pathLength":0.0,"planarity":0.0,)"
            R"("vertexIds":["5"]}],"totalLength":0.0})");

  // A loop of parents has no root: no path at all.
  const json none = call("compute_path_decomposition",
                         {{"swcPath", file("loop.swc", "1 3 0 0 0 1 2\n2 3 1 0 0 1 1\n")}, {"criterion", "radius"}});
  // Samples 1 and 2 name each other as parent, so no vertex is a root. The requested criterion is
  // still echoed back.
  EXPECT_EQ(none["nPaths"], 0);
  EXPECT_EQ(none["criterion"], "radius");
  EXPECT_EQ(none["totalLength"], 0.0);
}

TEST_F(AnalysisCommands, PathCriterionTextsAndWeights) {
  const struct {
    json criterion;
    const char* text;
  } cases[] = {{"Radius", "length"},         {"LENGTH", "length"},           {nullptr, "length"},
               {"straightness", "straightness"}, {"centrality", "centrality"}, {"combined", "combined"}};
  // Criterion texts are matched exactly. Radius and LENGTH are not recognised and fall back to
  // length, like a missing criterion, while the lowercase radius above is kept.
  for (const auto& c : cases) {
    EXPECT_EQ(call("compute_path_decomposition", {{"swcPath", kNeuron}, {"criterion", c.criterion}})["criterion"], c.text);
  }
  // Weights are normalised by their sum, or all 0.25 when the sum is not positive.
  const auto paths = [&](json weights) {
    json args = {{"swcPath", kNeuron}, {"criterion", "combined"}};
    args.update(weights);
    return call("compute_path_decomposition", args)["paths"];
  };
  // Weights 2,0,0,0 and 1,0,0,0 both normalise to 1,0,0,0, so the paths match.
  EXPECT_EQ(paths({{"wLength", 2}, {"wStraightness", 0}, {"wCentrality", 0}, {"wRadius", 0}}),
            paths({{"wLength", 1}, {"wStraightness", 0}, {"wCentrality", 0}, {"wRadius", 0}}));
  // No weights, and -1,1,0,0 with sum 0, both fall back to 0.25 each. Four 3s normalise to 0.25
  // each as well.
  EXPECT_EQ(paths(json::object()), paths({{"wLength", -1}, {"wStraightness", 1}, {"wCentrality", 0}, {"wRadius", 0}}));
  EXPECT_EQ(paths(json::object()), paths({{"wLength", 3}, {"wStraightness", 3}, {"wCentrality", 3}, {"wRadius", 3}}));
  // Without the combined criterion a weight changes nothing: wRadius 5 under the default length
  // criterion gives the same answer.
  EXPECT_EQ(call("compute_path_decomposition", {{"swcPath", kNeuron}, {"wRadius", 5}}),
            call("compute_path_decomposition", {{"swcPath", kNeuron}}));
}

// Stored coordinates that a file could not hold (a database from elsewhere, or edited outside) are
// refused by every command that reads stored vertices, as the file road refuses them, naming the
// vertex and its structure; no command answers lengths and eigenvalues of null.
TEST_F(AnalysisCommands, StoredCoordinatesAFileCannotHoldAreRefused) {
  ASSERT_TRUE(set_database_path(db(), temp_ / "a.db"));
  call("import_swc_files_to_db", {{"filePaths", json::array({kStrahler})}});
  // The import makes one neuron and one full structure. Stored vertex ids are the structure id, a
  // dash and the sample id, which the UPDATE below relies on.
  const std::int64_t n = scalar("SELECT id FROM neurons");
  const std::int64_t s = scalar("SELECT id FROM dendritic_structures WHERE structure_type = 'full'");
  const std::string neuron = "db:" + std::to_string(n);
  const std::string structure = neuron + ":" + std::to_string(s);
  // db:n reads the whole neuron and db:n:s reads one structure. Each command gets the reference
  // form it accepts, and all thirteen must fail with the same message.
  const std::vector<std::pair<std::string, json>> commands = {
      {"compute_lmeasure_metrics", {{"swcPath", neuron}}},
      {"compute_tortuosity", {{"swcPath", neuron}}},
      {"compute_evolving_quadric", {{"swcPath", structure}}},
      {"validate_morphology", {{"swcPath", neuron}, {"strict", false}}},
      {"compute_path_decomposition", {{"swcPath", neuron}}},
      {"compute_sholl_analysis", {{"swcPath", neuron}}},
      {"extract_morphology_features", {{"swcPath", neuron}}},
      {"analyse_subtree", {{"swcPath", neuron}, {"vertexId", std::to_string(s) + "-3"}}},
      {"compare_neurons", {{"swcPath1", kStrahler}, {"swcPath2", structure}}},
      {"export_to_csv", {{"swcPath", neuron}, {"outputPath", (temp_ / "out.csv").string()}}},
      {"generate_dendrogram", {{"swcPath", neuron}}},
      {"get_colored_vertices", {{"swcPath", neuron}, {"metric", "strahler_order"}}},
      {"load_structure_from_db", {{"structureId", s}}},
  };
  // Every refusal names the stored vertex s-5 and its structure before giving the reason.
  const std::string vertex = fmt::format("stored vertex {}-5 of structure {}: ", s, s);
  const struct {
    const char* stored;  // SQL text of the x stored for sample 5
    std::string why;
  } values[] = {
      {"1e999", "x is not a finite number"},
      {"-1e999", "x is not a finite number"},
      {"1e308", "coordinates too large: the lengths measured from them exceed the largest number"},
      {"-1.7976931348623157e308",
       "coordinates too large: the lengths measured from them exceed the largest number"},
  };
  // The reasons show that 1e999 and -1e999 come back as infinities. 1e308 and the most negative
  // double are finite, but the lengths measured from them overflow, and that has its own reason.
  for (const auto& v : values) {
    {
      // The inner block releases the lock before the commands run.
      auto lock = get_connection(db());
      ASSERT_TRUE(lock->connection().execute_batch(
          fmt::format("UPDATE vertices SET x = {} WHERE id = '{}-5'", v.stored, s)));
    }
    for (const auto& [name, args] : commands) {
      SCOPED_TRACE(name + " with x = " + v.stored);
      // The message is compared as a whole, including the fixed prefix, for every command and
      // every value.
      EXPECT_EQ(call_error(name, args), "Failed to get vertices: " + vertex + v.why);
    }
  }
  // export_to_csv was refused before it wrote anything, so no output file exists.
  EXPECT_FALSE(fs::exists(temp_ / "out.csv"));

  // Back to a number a file holds, the same rows answer again.
  {
    auto lock = get_connection(db());
    ASSERT_TRUE(
        lock->connection().execute_batch(fmt::format("UPDATE vertices SET x = 0 WHERE id = '{}-5'", s)));
  }
  // Comparing against the file itself shows that the repaired stored rows give the file's own
  // metrics.
  EXPECT_EQ(call("compute_lmeasure_metrics", {{"swcPath", neuron}}),
            call("compute_lmeasure_metrics", {{"swcPath", kStrahler}}));
}

TEST_F(AnalysisCommands, StoredReferencesGiveStoredIdTexts) {
  ASSERT_TRUE(set_database_path(db(), temp_ / "a.db"));
  call("import_swc_files_to_db", {{"filePaths", json::array({kStrahler})}});
  const std::int64_t n = scalar("SELECT id FROM neurons");
  const std::int64_t s = scalar("SELECT id FROM dendritic_structures WHERE structure_type = 'full'");
  const std::string prefix = std::to_string(s) + "-";
  const std::string by_structure = "db:" + std::to_string(n) + ":" + std::to_string(s);
  const std::string by_neuron = "db:" + std::to_string(n);
  // A vertex has one name, its stored id text, in every answer and by either reference.
  const json paths = call("compute_path_decomposition", {{"swcPath", by_structure}});
  // Both reference forms give identical decompositions, and the first vertex is named s-1, not 1.
  EXPECT_EQ(paths, call("compute_path_decomposition", {{"swcPath", by_neuron}}));
  EXPECT_EQ(paths["paths"][0]["vertexIds"][0], prefix + "1");
  for (const std::string& path : {by_structure, by_neuron}) {
    const json t = call("compute_tortuosity", {{"swcPath", path}});
    // The first tortuosity branch of strahler.swc ends at sample 4, so stored references give s-4
    // where the file below gives 4.
    EXPECT_EQ(t["branches"][0]["endId"], prefix + "4") << path;
    const json sub = call("analyse_subtree", {{"swcPath", path}, {"vertexId", prefix + "3"}});
    EXPECT_EQ(sub["rootId"], prefix + "3") << path;
    EXPECT_EQ(sub["strahlerNumber"], 4);
    // Every vertex and edge of the subtree carries the s- prefix, and the subtree from 3 has
    // Strahler number 4 under either reference.
    for (const json& v : sub["vertices"]) EXPECT_TRUE(v["id"].get<std::string>().starts_with(prefix)) << v["id"];
    for (const json& e : sub["edges"]) EXPECT_TRUE(e["vertex1Id"].get<std::string>().starts_with(prefix)) << e;
  }
  // A compartment's tree answers in that compartment's own stored texts, as its drawing carries them.
  json part;
  // Picks the last non-full structure with more than one vertex. The compartment is then chosen by
  // that structure's name.
  for (const json& structure : call("get_neuron_structures", {{"neuronId", n}})) {
    if (structure["structureType"] != "full" && structure["numVertices"] > 1) part = structure;
  }
  ASSERT_TRUE(part.is_object());
  const json t = call("compute_tortuosity", {{"swcPath", by_structure}, {"compartment", part["name"]}});
  ASSERT_FALSE(t["branches"].empty());
  const std::string part_prefix = std::to_string(part["id"].get<std::int64_t>()) + "-";
  // Compartment answers use the compartment structure's id as the prefix, not the full
  // structure's.
  EXPECT_TRUE(t["branches"][0]["startId"].get<std::string>().starts_with(part_prefix)) << t;
  // A file's ids stay its own decimal texts.
  EXPECT_EQ(call("compute_tortuosity", {{"swcPath", kStrahler}})["branches"][0]["endId"], "4");
}

// One compartment row that a file cannot hold: the whole tree, which reads fine, answers with its stored
// id texts as before; whatever reads that compartment is refused.
TEST_F(AnalysisCommands, ARefusedCompartmentRowLeavesTheWholeTreeItsStoredIds) {
  ASSERT_TRUE(set_database_path(db(), temp_ / "a.db"));
  call("import_swc_files_to_db", {{"filePaths", json::array({kNeuron})}});
  const std::int64_t n = scalar("SELECT id FROM neurons");
  const std::int64_t s = scalar("SELECT id FROM dendritic_structures WHERE structure_type = 'full'");
  // b is the basal dendrite structure. The test below shows that its vertices are stored under
  // their own b- ids, separate from the full structure's s- rows.
  const std::int64_t b =
      scalar("SELECT id FROM dendritic_structures WHERE structure_type = 'basal_dendrite'");
  const std::string prefix = std::to_string(s) + "-";
  std::string sample;  // a vertex of the basal dendrite, by its sample id
  {
    auto lock = get_connection(db());
    // substr starts after b's digits and the dash, so for b = 12 it turns 12-37 into 37. parent_id
    // IS NOT NULL picks a vertex that is not a root.
    sample = text(lock->connection(),
                  fmt::format("SELECT substr(id, {}) FROM vertices WHERE structure_id = {} "
                              "AND parent_id IS NOT NULL LIMIT 1",
                              std::to_string(b).size() + 2, b));
  }
  const std::string by_neuron = "db:" + std::to_string(n);
  const std::string by_structure = by_neuron + ":" + std::to_string(s);
  // Each reading here uses the whole tree, either by neuron or by its full structure. The second
  // subtree starts at the basal sample, named by its full-structure id.
  const std::vector<std::pair<std::string, json>> whole = {
      {"compute_tortuosity", {{"swcPath", by_neuron}}},
      {"compute_path_decomposition", {{"swcPath", by_neuron}}},
      {"analyse_subtree", {{"swcPath", by_neuron}, {"vertexId", prefix + "1"}}},
      {"analyse_subtree", {{"swcPath", by_structure}, {"vertexId", prefix + sample}}},
      {"compute_tortuosity", {{"swcPath", by_structure}}},
  };
  std::vector<json> before;
  for (const auto& [name, args] : whole) before.push_back(call(name, args));
  // These checks before the change tie the names to the s- prefix, so the unchanged answers after
  // it still carry full-structure ids.
  ASSERT_EQ(before[0]["branches"][0]["startId"], prefix + "1");
  ASSERT_EQ(before[1]["paths"][0]["vertexIds"][0], prefix + "1");
  ASSERT_EQ(before[2]["rootId"], prefix + "1");
  {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock->connection().execute_batch(
        fmt::format("UPDATE vertices SET x = 1e999 WHERE id = '{}-{}'", b, sample)));
  }
  // With the basal row now holding infinity, every whole-tree answer is exactly the earlier one,
  // so these readings never touch compartment rows.
  for (std::size_t k = 0; k < whole.size(); ++k) {
    EXPECT_EQ(call(whole[k].first, whole[k].second), before[k]) << whole[k].first << " " << whole[k].second;
  }
  const std::string refused = fmt::format(
      "Failed to get vertices: stored vertex {}-{} of structure {}: x is not a finite number", b, sample, b);
  // Any compartment that includes basal, alone or merged with others, is refused with the message
  // naming b's row.
  for (const auto& [name, compartment] : {std::pair{"compute_tortuosity", "basal"},
                                          std::pair{"compute_path_decomposition", "basal"},
                                          std::pair{"compute_tortuosity", "merged:apical,basal"},
                                          std::pair{"compute_path_decomposition", "merged:basal,soma"}}) {
    EXPECT_EQ(call_error(name, {{"swcPath", by_neuron}, {"compartment", compartment}}), refused)
        << name << " " << compartment;
  }
  // A subtree inside the basal compartment is refused the same way; here the vertex is named by
  // its b- id.
  EXPECT_EQ(call_error("analyse_subtree", {{"swcPath", by_neuron},
                                           {"compartment", "basal"},
                                           {"vertexId", std::to_string(b) + "-" + sample}}),
            refused);
}

TEST_F(AnalysisCommands, EvolvingQuadricForwardAndReversed) {
  // Forward uses direction quadrics and reversed uses complement quadrics, yet the test expects
  // the reversed eigenvalues and eigenvectors to mirror the forward ones step for step.
  const json forward = call("compute_evolving_quadric", {{"swcPath", kNeuron}, {"quadricMode", "direction"}});
  const json reversed =
      call("compute_evolving_quadric", {{"swcPath", kNeuron}, {"reverse", true}, {"quadricMode", "complement"}});
  // A null reverse together with a missing quadricMode gives the forward direction answer, so both
  // are the defaults.
  EXPECT_EQ(forward, call("compute_evolving_quadric", {{"swcPath", kNeuron}, {"reverse", nullptr}}));
  const json& t = forward["timeSteps"];
  const std::size_t n = t.size();
  ASSERT_GT(n, 10u);
  const double max_t = t[n - 1];
  EXPECT_EQ(forward["maxPathDistance"], max_t);
  EXPECT_EQ(reversed["maxPathDistance"], max_t);
  for (std::size_t i = 0; i < n; ++i) {
    // Reversal maps time t to max_t - t and reads the steps backwards. With max_t 100, the forward
    // step at 30 appears as 70, counted from the end.
    EXPECT_EQ(reversed["timeSteps"][i].get<double>(), max_t - t[n - 1 - i].get<double>());
    EXPECT_EQ(reversed["eigenvalues"][i], forward["eigenvalues"][n - 1 - i]);
    EXPECT_EQ(reversed["eigenvectors"][i], forward["eigenvectors"][n - 1 - i]);
  }
  EXPECT_EQ(forward["numVertices"], m::load_swc_dendrite(kNeuron)->vertices.size());
  EXPECT_EQ(forward["eigenvectors"][0].size(), 3u);

  // A single vertex has no edges, so even when reversed the maximal path distance is 0.
  const json empty = call("compute_evolving_quadric", {{"swcPath", file("one.swc", "1 1 0 0 0 1 -1\n")}, {"reverse", true}});
  EXPECT_EQ(empty["maxPathDistance"], 0.0);
  EXPECT_EQ(empty["numEdges"], 0);
}

TEST_F(AnalysisCommands, ShollDefaultsAreaAndStepGuard) {
  // A null stepSize counts as missing and takes the default of 10.
  const json r = call("compute_sholl_analysis", {{"swcPath", kNeuron}, {"stepSize", nullptr}});
  EXPECT_EQ(r["stepSize"], 10.0);
  auto tree = m::load_swc_dendrite(kNeuron);
  const m::Vec3 centre = analysis_centre(*tree);
  // The centre and the profile are recomputed with analysis_centre and sholl_analysis so the
  // command's numbers can be compared exactly.
  auto profile = analysis::sholl_analysis(*tree, centre, 10.0, std::nullopt);
  EXPECT_EQ(r["center"], json({centre[0], centre[1], centre[2]}));
  ASSERT_EQ(r["bins"].size(), profile->bins.size());
  double area = 0;
  // The area is each bin's intersection count times the step, a plain sum with no interpolation
  // between bins.
  for (const auto& b : profile->bins) area += static_cast<double>(b.intersections) * 10.0;
  EXPECT_EQ(r["areaUnderCurve"], area);
  EXPECT_EQ(r["enclosingRadius"], profile->enclosing_radius);
  EXPECT_EQ(r["bins"][3]["intersections"], profile->bins[3].intersections);

  // Pieces hanging from further roots: two edges cross the sphere of 20, four that of 30, none
  // that of 10; intersections 0, 2, 4 at step 10 give 60.
  const std::string fan = file("fan.swc",
                               "1 1 0 0 0 1 -1\n2 3 15 0 0 1 -1\n3 3 25 0 0 1 2\n4 3 0 15 0 1 -1\n5 3 0 25 0 1 4\n"
                               "6 3 0 0 25 1 -1\n7 3 0 0 35 1 6\n8 3 -25 0 0 1 -1\n9 3 -35 0 0 1 8\n"
                               "10 3 0 -25 0 1 -1\n11 3 0 -35 0 1 10\n12 3 0 0 -25 1 -1\n13 3 0 0 -35 1 12\n");
  // With maxRadius 30 and step 10 there are three bins, for the spheres of 10, 20 and 30.
  const json f = call("compute_sholl_analysis", {{"swcPath", fan}, {"maxRadius", 30}});
  ASSERT_EQ(f["bins"].size(), 3u);
  EXPECT_EQ(f["bins"][0]["intersections"], 0);
  EXPECT_EQ(f["bins"][1]["intersections"], 2);
  EXPECT_EQ(f["bins"][2]["intersections"], 4);
  EXPECT_EQ(f["areaUnderCurve"], 60.0);

  // Zero, a negative step and a tiny positive step are all refused as validation errors; only the
  // prefix of the message is checked.
  for (const json& step : {json(0), json(-1), json(1e-9)}) {
    const std::string error = call_error("compute_sholl_analysis", {{"swcPath", kNeuron}, {"stepSize", step}});
    EXPECT_EQ(error.rfind("Validation error: ", 0), 0u) << error;
  }
  // Without a root the centre is the origin.
  const json loop = call("compute_sholl_analysis", {{"swcPath", file("loop.swc", "1 3 5 5 5 1 2\n2 3 6 5 5 1 1\n")}});
  EXPECT_EQ(loop["center"], json({0.0, 0.0, 0.0}));
}

TEST_F(AnalysisCommands, LMeasureAndTortuosity) {
  const json l = call("compute_lmeasure_metrics", {{"swcPath", kNeuron}, {"compartment", "apical"}});
  // The apical compartment is loaded with load_analysis_dendrite and measured about
  // analysis_centre to get the expected values. The key count of 14 catches fields that are added
  // or dropped.
  auto apical = load_analysis_dendrite(kNeuron, "apical", db());
  const analysis::LMeasureMetrics expected = analysis::lmeasure_metrics(*apical, analysis_centre(*apical));
  EXPECT_EQ(l["nBifurcations"], expected.n_bifurcations);
  EXPECT_EQ(l["hausdorffDimension"], expected.hausdorff_dimension);
  EXPECT_EQ(l["avgRemoteBifurcationAngle"], expected.avg_remote_bifurcation_angle);
  EXPECT_EQ(l.size(), 14u);

  // One vertex is one branch from itself to itself with tortuosity 1, so the average over that one
  // branch is 1.
  const json one = call("compute_tortuosity", {{"swcPath", file("one.swc", "3 1 1 2 3 1 -1\n")}});
  EXPECT_EQ(one.dump(),
            R"({"averageTortuosity":1.0,"branches":[{"endId":"3","euclideanDistance":0.0,"pathLength":0.0,"startId":"3","tortuosity":1.0}]})");
  const json loop = call("compute_tortuosity", {{"swcPath", file("loop.swc", "1 3 5 5 5 1 2\n2 3 6 5 5 1 1\n")}});
  EXPECT_TRUE(loop["branches"].empty());
  // With no branches at all, the average is still reported as 1.
  EXPECT_EQ(loop["averageTortuosity"], 1.0);
  const json simple = call("compute_tortuosity", {{"swcPath", (kData / "neurom" / "simple.swc").string()}});
  ASSERT_EQ(simple["branches"].size(), 4u);
  // simple.swc has 4 tips, and its first branch runs from sample 3 to sample 4.
  EXPECT_EQ(simple["branches"][0]["startId"], "3");
  EXPECT_EQ(simple["branches"][0]["endId"], "4");
}

TEST_F(AnalysisCommands, SubtreeMeasures) {
  // The whole strahler.swc tree from vertex 1: 21 vertices joined by 20 edges, 7 edges deep, with
  // Strahler number 4.
  const json root = call("analyse_subtree", {{"swcPath", kStrahler}, {"vertexId", "1"}});
  EXPECT_EQ(root["nVertices"], 21);
  EXPECT_EQ(root["strahlerNumber"], 4);
  EXPECT_EQ(root["depth"], 7);
  EXPECT_EQ(root["vertices"][0]["isRoot"], true);
  EXPECT_EQ(root["vertices"].size(), 21u);
  EXPECT_EQ(root["edges"].size(), 20u);

  // A leading + is accepted, and the answer names the vertex as 12, without it.
  const json leaf = call("analyse_subtree", {{"swcPath", kStrahler}, {"vertexId", "+12"}});
  EXPECT_EQ(leaf["rootId"], "12");
  EXPECT_EQ(leaf["nVertices"], 1);
  EXPECT_EQ(leaf["nLeaves"], 1);
  EXPECT_EQ(leaf["depth"], 0);
  EXPECT_EQ(leaf["strahlerNumber"], 1);
  // A leaf has no children to compare and no edges, so the asymmetry and the eigenvalues are null
  // while the lengths are 0.
  EXPECT_TRUE(leaf["partitionAsymmetry"].is_null());
  EXPECT_TRUE(leaf["edgeQuadricEigenvalues"].is_null());
  EXPECT_EQ(leaf["totalLength"], 0.0);
  EXPECT_EQ(leaf["avgEdgeLength"], 0.0);
  EXPECT_EQ(leaf["vertices"][0]["isLeaf"], true);

  // Vertex 10 has two leaf children. Sizes 1 and 1 give |1 - 1| / (1 + 1 - 2), whose denominator
  // is zero, so the asymmetry is null. The two unit edges give total length 2.
  const json pair = call("analyse_subtree", {{"swcPath", kStrahler}, {"vertexId", "10"}});
  EXPECT_EQ(pair["nLeaves"], 2);
  EXPECT_EQ(pair["nBranchPoints"], 1);
  EXPECT_EQ(pair["depth"], 1);
  EXPECT_EQ(pair["strahlerNumber"], 2);
  EXPECT_TRUE(pair["partitionAsymmetry"].is_null());
  EXPECT_EQ(pair["totalLength"], 2.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(pair["edgeQuadricEigenvalues"][k].get<double>(), k < 2 ? 0.5 : 0.0, 1e-12);
  const json& ev = pair["edgeQuadricEigenvalues"];
  EXPECT_NEAR(ev[0].get<double>() + ev[1].get<double>() + ev[2].get<double>(), 1.0, 1e-12);

  // Children of sizes 5 and 1 contribute |5 - 1| / (5 + 1 - 2) = 1; a chain of three below.
  const std::string lopsided = file("lop.swc",
                                    "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 0 1 0 1 1\n4 3 2 0 0 1 2\n5 3 3 0 0 1 4\n"
                                    "6 3 4 0 0 1 5\n7 3 5 1 0 1 5\n");
  // Vertex 5's two leaves give it order 2, which carries up through 4 and 2. With 3 at order 1,
  // the top order 2 occurs once, so the root stays at 2.
  const json lop = call("analyse_subtree", {{"swcPath", lopsided}, {"vertexId", "1"}});
  EXPECT_EQ(lop["partitionAsymmetry"], 1.0);
  EXPECT_EQ(lop["strahlerNumber"], 2);
  // A chain of four vertices one apart: depth 3, path distance 3, and order 1 because no vertex
  // has two children.
  const json chain = call("analyse_subtree", {{"swcPath", file("c.swc", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n")},
                                              {"vertexId", "1"}});
  EXPECT_EQ(chain["depth"], 3);
  EXPECT_EQ(chain["strahlerNumber"], 1);
  EXPECT_EQ(chain["maxPathDistance"], 3.0);

  // Text that is not a number and a number that names no vertex both give the same plain error.
  EXPECT_EQ(call_error("analyse_subtree", {{"swcPath", kStrahler}, {"vertexId", "abc"}}), "Vertex not found");
  EXPECT_EQ(call_error("analyse_subtree", {{"swcPath", kStrahler}, {"vertexId", "99"}}), "Vertex not found");
}

// The orders as the repeated passes over the vertex list give them, for comparison.
SubtreeOrders orders_by_passes(const std::vector<m::Vertex>& vertices) {
  // Results are keyed by id, so vertices that share an id share one entry, set by whichever of
  // them is settled first.
  std::unordered_map<m::VertexId, std::pair<std::uint64_t, std::uint64_t>, m::VertexIdHash> values;
  for (const m::Vertex& v : vertices) {
    // Vertices with no children list, or an empty one, start with size 1 and order 1.
    if (!v.children || v.children->empty()) values.try_emplace(v.id, 1, 1);
  }
  // Each pass settles every unsettled vertex whose child ids are all settled. Passes repeat until
  // one adds nothing, so vertices on a loop, or with a child id that names no vertex, stay
  // unsettled.
  for (bool added = true; added;) {
    added = false;
    for (const m::Vertex& v : vertices) {
      if (values.contains(v.id) || !v.children || v.children->empty()) continue;
      if (!std::all_of(v.children->begin(), v.children->end(), [&](m::VertexId c) { return values.contains(c); })) continue;
      // The size is 1 plus the children's sizes. The order is the highest child order, plus 1 when
      // at least two children share it.
      std::uint64_t size = 1, top = 0, at_top = 0;
      for (const m::VertexId c : *v.children) {
        size += values[c].first;
        const std::uint64_t s = values[c].second;
        if (s > top) top = s, at_top = 1;
        else if (s == top) ++at_top;
      }
      values[v.id] = {size, at_top >= 2 ? top + 1 : top};
      added = true;
    }
  }
  // Answers are given per position in the list, with nullopt wherever no value was settled.
  SubtreeOrders out;
  for (const m::Vertex& v : vertices) {
    const auto at = values.find(v.id);
    out.size.push_back(at == values.end() ? std::nullopt : std::optional(at->second.first));
    out.strahler.push_back(at == values.end() ? std::nullopt : std::optional(at->second.second));
  }
  return out;
}

TEST(SubtreeOrders, StrahlerTableAndRepeatedPassesOnMalformedTrees) {
  // A root whose children hold 2, 1, 1 gets 2; with 2, 2, 1 it gets 3.
  const m::Dendrite one_max = tree_of({{1, {}}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}});
  EXPECT_EQ(subtree_orders(one_max.vertices).strahler[0], 2u);
  const m::Dendrite two_max = tree_of({{1, {}}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 3}, {8, 3}});
  EXPECT_EQ(subtree_orders(two_max.vertices).strahler[0], 3u);
  // There are 8 vertices in all, so the root's size is 8.
  EXPECT_EQ(subtree_orders(two_max.vertices).size[0], 8u);

  // Random vertex lists with repeated ids, children listed before or after their parents, loops and
  // children naming no vertex: the sweep settles exactly what the repeated passes settle.
  std::mt19937_64 rng(11);
  // The fixed seed 11 keeps the 300 random rounds repeatable.
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 14);
    std::vector<m::Vertex> vertices(static_cast<std::size_t>(n));
    for (auto& v : vertices) {
      // Ids are drawn from 0..n-1, so repeats are common; child ids come from 0..n, so n names no
      // vertex. A vertex with no children gets an empty list or none, each half the time, and both
      // must count as leaves.
      v.id = rng() % static_cast<std::uint64_t>(n);
      const int children = static_cast<int>(rng() % 3);
      if (children > 0 || rng() % 2) v.children.emplace();
      for (int c = 0; c < children; ++c) m::add_child(v, rng() % static_cast<std::uint64_t>(n + 1));
    }
    const SubtreeOrders fast = subtree_orders(vertices);
    const SubtreeOrders slow = orders_by_passes(vertices);
    EXPECT_EQ(fast.size, slow.size) << round;
    EXPECT_EQ(fast.strahler, slow.strahler) << round;
  }

  // A chain of 200,000 vertices, listed root first: one sweep, no repeated passes.
  std::vector<m::Vertex> long_chain(200000);
  // Listed root first, each pass of orders_by_passes would settle only one more vertex, so only
  // subtree_orders runs here.
  for (std::size_t k = 0; k < long_chain.size(); ++k) {
    long_chain[k].id = k;
    if (k + 1 < long_chain.size()) m::add_child(long_chain[k], k + 1);
  }
  const SubtreeOrders orders = subtree_orders(long_chain);
  EXPECT_EQ(orders.size[0], 200000u);
  EXPECT_EQ(orders.strahler[0], 1u);
}

TEST(ComparisonChart, BarsLabelsAndNumberForms) {
  // The six measures of each neuron are drawn as pairs of bars 30 wide: the first at x = 100i, the
  // second at 100i + 40, on a plot 280 high with its base at y = 360. Each pair is scaled by its
  // larger value, so 50 and 200 give heights 70 and 280.
  const std::string svg =
      comparison_svg({50, 0, 3, 7, 0.25, 1.2}, {200, 0, 3, 0.5, 0.75, 1.5}, "Neuron", "A<B & C");
  const auto has = [&](const std::string& part) { return svg.find(part) != std::string::npos; };
  EXPECT_TRUE(has(R"(<rect x="0.0" y="290.0" width="30" height="70.0" fill="steelblue"/>)"));
  EXPECT_TRUE(has(R"(<rect x="40.0" y="80.0" width="30" height="280.0" fill="darkorange"/>)"));
  // Labels lie flat under their pair of bars, inside the drawing (a label turned by 45 degrees about
  // its middle reached below the bottom edge).
  EXPECT_TRUE(has(R"svg(<text x="35.0" y="380.0" text-anchor="middle" font-size="10">Vertices</text>)svg"));
  // A label sits at the middle of its pair, at x = 100i + 35, and at y = 380, below the base.
  EXPECT_TRUE(has(R"svg(<text x="435.0" y="380.0" text-anchor="middle" font-size="10">Max Path Dist</text>)svg"));
  EXPECT_FALSE(has("rotate("));
  // Both values are 0, so the height is 0 and the bar sits on the base.
  EXPECT_TRUE(has(R"(<rect x="100.0" y="360.0" width="30" height="0.0" fill="steelblue"/>)"));
  // Both below 1: m is 1, heights 70.0 and 210.0 of 280.
  EXPECT_TRUE(has(R"(<rect x="400.0" y="290.0" width="30" height="70.0" fill="steelblue"/>)"));
  EXPECT_TRUE(has(R"(<rect x="440.0" y="150.0" width="30" height="210.0" fill="darkorange"/>)"));
  // 0.5 of 7 is 20.0; 1.2 of 1.5 is 224.0.
  EXPECT_TRUE(has(R"(<rect x="340.0" y="340.0" width="30" height="20.0" fill="darkorange"/>)"));
  EXPECT_TRUE(has(R"(<rect x="500.0" y="136.0" width="30" height="224.0" fill="steelblue"/>)"));
  EXPECT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="400" viewBox="0 0 600 400">)"
                              R"(<rect x="0" y="0" width="600" height="400" fill="white"/>)"));
  EXPECT_TRUE(svg.ends_with(
      R"(<rect x="460" y="30" width="15" height="15" fill="steelblue"/><text x="480" y="42" font-size="12">Neuron</text>)"
      R"(<rect x="460" y="50" width="15" height="15" fill="darkorange"/><text x="480" y="62" font-size="12">)"
      R"(A&lt;B &amp; C</text>)"
      R"(<text x="300" y="20" text-anchor="middle" font-size="16" font-weight="bold">Neuron Comparison</text></svg>)"));
  // One decimal of the exact value, ties to even: 1/3 of 280 is 93.3; 1/1120 of 280 is 0.25 exactly,
  // written 0.2, and its bar starts at 359.75, written 359.8.
  const std::string third = comparison_svg({1, 1, 0, 0, 0, 0}, {3, 1120, 0, 0, 0, 0}, "a_name_of_twenty_two_c", "b");
  // The 22-character name is cut to 17 characters plus an ellipsis.
  EXPECT_NE(third.find(">a_name_of_twenty_\u2026</text>"), std::string::npos) << "long names are cut to the legend's room";
  // 1 against 3 gives height 280 / 3 = 93.33 and top 360 - 93.33 = 266.67, each written with one
  // decimal.
  EXPECT_NE(third.find(R"(y="266.7" width="30" height="93.3")"), std::string::npos);
  EXPECT_NE(third.find(R"(<rect x="100.0" y="359.8" width="30" height="0.2" fill="steelblue"/>)"), std::string::npos);
}

TEST_F(AnalysisCommands, ComparisonMatchesGoldenCharts) {
  const struct {
    std::string first, second, golden;
  } cases[] = {
      {kNeuron, kNeuron, "compare_neuron_neuron.svg"},
      {kNeuron, (kData / "tmd" / "C010398B-P2.CNG.swc").string(), "compare_neuron_tmd.svg"},
      {kStrahler, (kData / "neurom" / "simple.swc").string(), "compare_strahler_simple.svg"},
  };
  for (const auto& c : cases) {
    const json r = call("compare_neurons", {{"swcPath1", c.first}, {"swcPath2", c.second}});
    const std::string golden = read_text(fs::path(SELVANE_SOURCE_DIR) / "tests" / "desktop" / "golden" / c.golden);
    ASSERT_FALSE(golden.empty()) << c.golden;
    // The golden files end with a newline that the SVG text lacks, so one is appended before
    // comparing.
    EXPECT_EQ(r["comparisonSvg"].get<std::string>() + "\n", golden) << c.golden;
  }
  const json same = call("compare_neurons", {{"swcPath1", kNeuron}, {"swcPath2", kNeuron}});
  EXPECT_EQ(same["nVertices1"], same["nVertices2"]);
  EXPECT_EQ(same["avgTortuosity1"], same["avgTortuosity2"]);
  // The malformed db reference is what gets reported, not the missing file given as the second
  // path.
  EXPECT_EQ(call_error("compare_neurons", {{"swcPath1", "db:x"}, {"swcPath2", "missing.swc"}}),
            "Invalid neuron ID in db path");
}

TEST_F(AnalysisCommands, ColouredVertices) {
  const auto colours = [&](const std::string& path, const std::string& metric) {
    std::vector<std::string> out;
    for (const json& v : call("get_colored_vertices", {{"swcPath", path}, {"metric", metric}})) out.push_back(v["color"]);
    return out;
  };
  const std::string five = file("five.swc", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n5 3 4 0 0 1 4\n");
  // Depths 0 to 4 over a range of 4 map to 0, 0.25, 0.5, 0.75 and 1. At 0.25, red is 0.25 × 255 =
  // 63.75, written 3f, and blue is 191, written bf.
  EXPECT_EQ(colours(five, "depth"), (std::vector<std::string>{"#0000ff", "#3f00bf", "#7f007f", "#bf003f", "#ff0000"}));
  // A chain has no branch points, so every branch order is 0. With no spread in the values, every
  // vertex takes the low end, blue.
  EXPECT_EQ(colours(five, "branch_order"), std::vector<std::string>(5, "#0000ff"));
  const std::string hundred = file("hundred.swc", "1 3 0 0 0 1 -1\n2 3 25 0 0 1 1\n3 3 100 0 0 1 2\n");
  // Path distances 0, 25 and 100 map to 0, 0.25 and 1. BRANCH_ORDER gives the path-distance
  // colours rather than the all-blue of branch_order above, so metric texts are matched exactly
  // and any other text, the empty one included, falls back to path distance.
  for (const char* metric : {"path_distance", "Path_Distance", "BRANCH_ORDER", ""}) {
    EXPECT_EQ(colours(hundred, metric), (std::vector<std::string>{"#0000ff", "#3f00bf", "#ff0000"})) << metric;
  }
  // call_command returns the raw reply, and parsing it as ordered_json keeps the command's own key
  // order for the whole-text comparison. The root over two leaves has Strahler order 2, the
  // highest here, so it is red.
  const desktop::Reply fork = call_command(
      *state_, "get_colored_vertices",
      {{"swcPath", file("fork.swc", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 0 1 0 1 1\n")}, {"metric", "strahler_order"}});
  EXPECT_EQ(nlohmann::ordered_json::parse(fork.body).dump(),
            R"([{"vertexId":"1","x":0.0,"y":0.0,"z":0.0,"color":"#ff0000","metricValue":2.0},)"
            R"({"vertexId":"2","x":1.0,"y":0.0,"z":0.0,"color":"#0000ff","metricValue":1.0},)"
            R"({"vertexId":"3","x":0.0,"y":1.0,"z":0.0,"color":"#0000ff","metricValue":1.0}])");
  // Two roots: each starts at depth 0.
  EXPECT_EQ(colours(file("two.swc", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 5 0 0 1 -1\n"), "depth"),
            (std::vector<std::string>{"#0000ff", "#ff0000", "#0000ff"}));

  EXPECT_EQ(blue_red_colour(0.25), "#3f00bf");
  // NaN gives black. Values outside 0..1 are clamped: 7 becomes red and minus infinity becomes
  // blue.
  EXPECT_EQ(blue_red_colour(std::nan("")), "#000000");
  EXPECT_EQ(blue_red_colour(7), "#ff0000");
  EXPECT_EQ(blue_red_colour(-std::numeric_limits<double>::infinity()), "#0000ff");
}

}  // namespace
}  // namespace selvane::desktop::testing
