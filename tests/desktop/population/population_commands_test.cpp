/*
 * Tests the population commands against a database file filled by importing four shared
 * reconstructions, and checks their answers against the population library run directly on the
 * same files. SetUp imports the files and maps each neuron name to its id, which the tests use to
 * pick neurons. file_features measures a file the way the loader measures a stored tree, giving
 * reference feature vectors. The tests cover dissimilarity, scaling, clustering, summaries and
 * comparisons, compartment modes with their labels and warnings, the order of errors, reuse of
 * measured neurons after database changes, and ellipsoid distances of stored structures.
 */
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "analysis/features.h"
#include "desktop/database/database_state.h"
#include "morphology/swc.h"
#include "population/dissimilarity.h"
#include "population/summary.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const fs::path kData = SELVANE_DATA_DIR;

// Keys are listed in stored order, which for ordered_json is insertion order, so the comparisons
// also check field order.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The features of a file's whole tree, measured around its first root, as the loader measures a
// stored tree (node quadrics included).
analysis::MorphologyFeatures file_features(const fs::path& file) {
  auto tree = morphology::load_swc_dendrite(file.string());
  EXPECT_TRUE(tree) << tree.error().display();
  morphology::Vec3 centre{0, 0, 0};
  // The centre is the first vertex without a parent. If there is none it stays at the origin.
  for (const auto& v : tree->vertices) {
    if (!v.parent) {
      centre = {v.x(), v.y(), v.z()};
      break;
    }
  }
  auto features = analysis::extract_feature_vector(*tree, centre);
  // A failed extraction is reported, but the value is still dereferenced.
  EXPECT_TRUE(features);
  return *features;
}

// A real database file holding neurons imported from the shared reconstructions.
class PopulationCommands : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Each test works on its own database file in the temporary folder.
    ASSERT_TRUE(set_database_path(db(), temp_ / "population.db"));
    json r = call("import_swc_files_to_db",
                  {{"filePaths", json::array({files_[0].string(), files_[1].string(), files_[2].string(),
                                              files_[3].string()})}});
    ASSERT_EQ(r["importedCount"], 4) << r;
    const json listed = call("list_neurons_db");
    // Neurons are keyed by name, so a repeated name would overwrite an entry. The size check
    // guards against that.
    for (const json& n : listed["neurons"]) ids_[n["name"].get<std::string>()] = n["id"];
    ASSERT_EQ(ids_.size(), 4u) << listed;
  }

  ordered_json answer_of(const std::string& name, json args) {
    return expect_answer<ordered_json>(*state_, name, std::move(args));
  }
  // at throws for a name that was not imported.
  std::int64_t id(const std::string& name) { return ids_.at(name); }
  // The batch runs through the connection the commands use, so its writes and transactions are
  // seen by the next command.
  void sql(const std::string& batch) {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(lock->connection().execute_batch(batch));
  }
  // The query selects one structure id, and count returns that value.
  std::int64_t structure(const std::string& neuron, const std::string& type) {
    auto lock = get_connection(db());
    return count(lock->connection(), "SELECT id FROM dendritic_structures WHERE neuron_id = " +
                                         std::to_string(id(neuron)) + " AND structure_type = '" + type + "'");
  }

  // The order matters: tests pass files_[i] to the library in the same order as the ids they send.
  const std::vector<fs::path> files_{kData / "neurom" / "Neuron.swc", kData / "tmd" / "C010398B-P2.CNG.swc",
                                     kData / "morphio" / "nrn_ordering.swc",
                                     kData / "neurom" / "Single_apical_no_soma.swc"};
  std::map<std::string, std::int64_t> ids_;
};

TEST_F(PopulationCommands, DissimilarityOfWholeNeuronsEqualsTheLibraryOnTheFiles) {
  const json neuron_ids = {id("Neuron"), id("C010398B-P2.CNG"), id("nrn_ordering")};
  const ordered_json r = answer_of("compute_population_dissimilarity", {{"neuronIds", neuron_ids}});
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"matrix", "labels", "nSamples", "metric", "featureSelection",
                                                  "warnings", "neuronIds"}));
  EXPECT_EQ(r["labels"], json({"Neuron", "C010398B-P2.CNG", "nrn_ordering"}));
  EXPECT_EQ(r["nSamples"], 3);
  // Without arguments the metric is Euclidean and featureSelection is null.
  EXPECT_EQ(r["metric"], "Euclidean");
  EXPECT_TRUE(r["featureSelection"].is_null());
  EXPECT_EQ(r["warnings"], json::array());
  EXPECT_EQ(r["neuronIds"], neuron_ids);

  // The reference is the library's matrix for the three files, given in the same order as the ids.
  const auto expected = population::dissimilarity_matrix(
      {file_features(files_[0]), file_features(files_[1]), file_features(files_[2])}, std::nullopt,
      population::DistanceMetric::Euclidean, std::nullopt, true);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_NEAR(r["matrix"][i][j].get<double>(), expected.matrix[i][j], 1e-9) << i << "," << j;
    }
  }

  // "sholl" is reported as "custom", and the metric spelled "Bray_Curtis" is accepted and reported
  // as "BrayCurtis".
  const ordered_json sholl = answer_of("compute_population_dissimilarity",
                                       {{"neuronIds", neuron_ids}, {"featureSelection", "sholl"},
                                        {"metric", "Bray_Curtis"}, {"normalize", false}});
  EXPECT_EQ(sholl["featureSelection"], "custom");
  EXPECT_EQ(sholl["metric"], "BrayCurtis");
  // "all" is reported as null, the same as giving no selection.
  EXPECT_TRUE(answer_of("compute_population_dissimilarity", {{"neuronIds", neuron_ids}, {"featureSelection", "all"}})
                  ["featureSelection"]
                      .is_null());
}

TEST_F(PopulationCommands, ErrorsComeInTheirOrder) {
  // The metric name is checked before any neuron is loaded, so an empty id list still gives the
  // metric error.
  EXPECT_EQ(call_error("compute_population_dissimilarity", {{"neuronIds", json::array()}, {"metric", "bray-curtis"}}),
            "Unknown distance metric: bray-curtis");
  EXPECT_EQ(call_error("perform_population_mds", {{"neuronIds", json::array()}}),
            "No features extracted from selected neurons");
  // With both a bad linkage and a bad metric, the linkage error comes first.
  EXPECT_EQ(call_error("perform_population_hca",
                       {{"neuronIds", json::array()}, {"linkageMethod", "centroid"}, {"metric", "nope"}}),
            "Unknown linkage method: centroid");
  EXPECT_EQ(call_error("perform_population_hca", {{"neuronIds", json::array()}, {"metric", "nope"}}),
            "Unknown distance metric: nope");
  // The missing compartment types are reported before the unknown neuron 42 is looked up.
  EXPECT_EQ(call_error("compute_population_dissimilarity",
                       {{"neuronIds", json::array({id("Neuron"), 42})}, {"compartmentMode", "per_compartment"}}),
            "No compartment types selected");
  EXPECT_EQ(call_error("get_population_summary", {{"neuronIds", json::array({id("Neuron"), 4242})}, {"name", "A"}}),
            "Neuron 4242 not found");
  EXPECT_EQ(call_error("get_population_summary", {{"neuronIds", json::array({id("Neuron")})}}),
            "invalid args `name` for command `get_population_summary`: command get_population_summary missing "
            "required key name");
  // A negative nDimensions is refused while the arguments are parsed.
  EXPECT_EQ(call_error("perform_population_mds", {{"neuronIds", json::array({id("Neuron")})}, {"nDimensions", -1}})
                .rfind("invalid args `nDimensions`", 0),
            0u);
}

TEST_F(PopulationCommands, ScalingAndClustering) {
  const json neuron_ids = {id("Neuron"), id("C010398B-P2.CNG"), id("nrn_ordering"), id("Single_apical_no_soma")};
  const ordered_json mds = answer_of("perform_population_mds", {{"neuronIds", neuron_ids}, {"nDimensions", 3}});
  EXPECT_EQ(keys_of(mds), (std::vector<std::string>{"coordinates", "labels", "nDimensions", "stress", "nIterations",
                                                    "warnings", "neuronIds"}));
  ASSERT_EQ(mds["coordinates"].size(), 4u);
  EXPECT_EQ(mds["coordinates"][0].size(), 3u);
  // The classical run here reports 100 iterations.
  EXPECT_EQ(mds["nIterations"], 100);
  EXPECT_EQ(mds["neuronIds"], neuron_ids);
  // Four points reproduce the distances of the normalised matrix in three dimensions.
  const ordered_json d = answer_of("compute_population_dissimilarity", {{"neuronIds", neuron_ids}});
  // Four points reproduce the distances of the default matrix closely enough that stress stays
  // below 0.05.
  EXPECT_LT(mds["stress"].get<double>(), 0.05);
  const ordered_json smacof =
      answer_of("perform_population_mds", {{"neuronIds", neuron_ids}, {"useSmacof", true}, {"metric", "manhattan"}});
  // SMACOF without nDimensions uses 2 dimensions, and its iteration count falls between 1 and 300.
  EXPECT_EQ(smacof["nDimensions"], 2);
  EXPECT_GE(smacof["nIterations"].get<int>(), 1);
  EXPECT_LE(smacof["nIterations"].get<int>(), 300);
  // More dimensions than samples is refused with both numbers in the message.
  EXPECT_EQ(call_error("perform_population_mds", {{"neuronIds", neuron_ids}, {"nDimensions", 5}}),
            "nDimensions 5 exceeds the number of samples 4");

  const ordered_json hca = answer_of("perform_population_hca", {{"neuronIds", neuron_ids}, {"linkageMethod", "UPGMA"}});
  EXPECT_EQ(keys_of(hca), (std::vector<std::string>{"nodes", "linkage", "labels", "method", "copheneticCorrelation",
                                                    "warnings", "neuronIds"}));
  // "UPGMA" is accepted and reported as "Average".
  EXPECT_EQ(hca["method"], "Average");
  // Four leaves and three merges make 7 nodes. Leaves have null children, and the last node is the
  // root holding all 4.
  ASSERT_EQ(hca["nodes"].size(), 7u);
  EXPECT_EQ(keys_of(hca["nodes"][0]),
            (std::vector<std::string>{"id", "left", "right", "distance", "count", "members"}));
  EXPECT_TRUE(hca["nodes"][0]["left"].is_null());
  EXPECT_EQ(hca["nodes"][6]["count"], 4);
  // There are n-1 = 3 linkage rows of [i, j, distance, count], with integer ids i < j. The last
  // merge counts all 4 samples.
  ASSERT_EQ(hca["linkage"].size(), 3u);
  for (const auto& row : hca["linkage"]) {
    ASSERT_EQ(row.size(), 4u);
    EXPECT_TRUE(row[0].is_number_integer() && row[1].is_number_integer() && row[3].is_number_integer());
    EXPECT_LT(row[0].get<int>(), row[1].get<int>());
  }
  EXPECT_EQ(hca["linkage"][2][3], 4);
  // The first merge joins the closest pair of the normalised matrix.
  double closest = 1e300;
  // The first merge distance equals the smallest off-diagonal entry of the default dissimilarity
  // matrix.
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j) closest = std::min(closest, d["matrix"][i][j].get<double>());
  EXPECT_DOUBLE_EQ(hca["linkage"][0][2].get<double>(), closest);
}

TEST_F(PopulationCommands, CompartmentModesLabelsAndWarnings) {
  const json both = {id("Neuron"), id("Single_apical_no_soma")};
  const ordered_json per = answer_of("compute_population_dissimilarity",
                                     {{"neuronIds", both},
                                      {"compartmentMode", "per_compartment"},
                                      {"compartmentTypes", {"soma", "axon", "dendrite", "full", "apical_dendrite"}}});
  // There is one row per requested type found, in the order of the request. "Apical" and "Soma"
  // are the short labels for the types.
  EXPECT_EQ(per["labels"], json({"Neuron (Soma)", "Neuron (Axon)", "Neuron (full)", "Neuron (Apical)",
                                 "Single_apical_no_soma (full)", "Single_apical_no_soma (Apical)"}));
  // Each requested type a neuron lacks adds a warning in the form "name: no ... structure found".
  // "dendrite" matches neither neuron here.
  EXPECT_EQ(per["warnings"],
            json({"Neuron: no dendrite structure found", "Single_apical_no_soma: no soma structure found",
                  "Single_apical_no_soma: no axon structure found",
                  "Single_apical_no_soma: no dendrite structure found"}));
  // neuronIds repeats each neuron's id once for every row it contributes.
  EXPECT_EQ(per["neuronIds"], json({id("Neuron"), id("Neuron"), id("Neuron"), id("Neuron"),
                                    id("Single_apical_no_soma"), id("Single_apical_no_soma")}));

  const ordered_json merged = answer_of(
      "compute_population_dissimilarity",
      {{"neuronIds", both}, {"compartmentMode", "merged"}, {"compartmentTypes", {"soma", "basal_dendrite"}}});
  // Neuron's soma and basal structures form one row, labelled with Basal before Soma. The other
  // neuron has neither type, so it adds one warning and no row.
  EXPECT_EQ(merged["labels"], json({"Neuron (Basal+Soma)"}));
  EXPECT_EQ(merged["warnings"], json({"Single_apical_no_soma: no matching structures found"}));

  // "Whole" is not "whole": it needs types, and then loads the first structure.
  EXPECT_EQ(call_error("get_population_summary",
                       {{"neuronIds", both}, {"name", "A"}, {"compartmentMode", "Whole"}}),
            "No compartment types selected");
  const ordered_json whole = answer_of("compute_population_dissimilarity",
                                       {{"neuronIds", both}, {"compartmentMode", "Whole"}, {"compartmentTypes", {"x"}}});
  EXPECT_EQ(whole["labels"], json({"Neuron", "Single_apical_no_soma"}));

  // A neuron without structures adds a warning and no row.
  sql("INSERT INTO neurons (name, is_active) VALUES ('Empty', 1)");
  const std::int64_t empty = [&] {
    auto lock = get_connection(db());
    return count(lock->connection(), "SELECT id FROM neurons WHERE name = 'Empty'");
  }();
  const ordered_json with_empty =
      answer_of("compute_population_dissimilarity", {{"neuronIds", {empty, id("Neuron")}}});
  EXPECT_EQ(with_empty["labels"], json({"Neuron"}));
  EXPECT_EQ(with_empty["warnings"], json({"Empty: no structures found"}));
  EXPECT_EQ(with_empty["neuronIds"], json({id("Neuron")}));
  // When only that neuron is selected, nothing is measured and the command fails.
  EXPECT_EQ(call_error("perform_population_hca", {{"neuronIds", {empty}}}), "No features extracted from selected neurons");
}

TEST_F(PopulationCommands, SummaryAndComparison) {
  const json first = {id("Neuron"), id("C010398B-P2.CNG")};
  const json second = {id("nrn_ordering"), id("Single_apical_no_soma")};
  const ordered_json summary = answer_of("get_population_summary", {{"neuronIds", first}, {"name", "Group A"}});
  EXPECT_EQ(keys_of(summary),
            (std::vector<std::string>{"name", "nSamples", "meanFeatures", "stdFeatures", "featureNames", "warnings"}));
  EXPECT_EQ(summary["name"], "Group A");
  EXPECT_EQ(summary["nSamples"], 2);
  // The reference comparison runs the library on the four files, and its population1 holds the
  // reference means.
  const auto expected = population::compare_populations({file_features(files_[0]), file_features(files_[1])}, "A",
                                                        {file_features(files_[2]), file_features(files_[3])}, "B");
  // 31 features are compared with a tolerance that is relative to each mean.
  for (std::size_t j = 0; j < 31; ++j) {
    EXPECT_NEAR(summary["meanFeatures"][j].get<double>(), expected.population1.mean_features[j],
                1e-9 * (1 + std::abs(expected.population1.mean_features[j])))
        << j;
  }

  // In per_compartment mode with full and soma, population 2 has three samples: nrn_ordering gives
  // full and soma, and Single_apical_no_soma gives full only.
  const ordered_json c = answer_of("compare_populations_db", {{"population1Ids", first},
                                                              {"population1Name", "A"},
                                                              {"population2Ids", second},
                                                              {"population2Name", "B"},
                                                              {"compartmentMode", "per_compartment"},
                                                              {"compartmentTypes", {"full", "soma"}}});
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"population1", "population2", "centroidDistance", "effectSizes",
                                                  "featureNames", "topDiscriminatingFeatures", "warnings"}));
  EXPECT_EQ(c["population1"]["warnings"], json::array());
  EXPECT_EQ(c["population2"]["nSamples"], 3);
  EXPECT_EQ(c["warnings"], json({"Single_apical_no_soma: no soma structure found"}));
  // Ten top features are listed, each starting with the feature name.
  ASSERT_EQ(c["topDiscriminatingFeatures"].size(), 10u);
  EXPECT_TRUE(c["topDiscriminatingFeatures"][0][0].is_string());

  const ordered_json plain = answer_of("compare_populations_db", {{"population1Ids", first},
                                                                  {"population1Name", "A"},
                                                                  {"population2Ids", second},
                                                                  {"population2Name", "B"}});
  // Without compartment options, the centroid distance and effect sizes match the library on the
  // whole files.
  EXPECT_NEAR(plain["centroidDistance"].get<double>(), expected.centroid_distance, 1e-9 * expected.centroid_distance);
  for (std::size_t j = 0; j < 31; ++j) {
    EXPECT_NEAR(plain["effectSizes"][j].get<double>(), expected.effect_sizes[j], 1e-9) << j;
  }

  EXPECT_EQ(call_error("compare_populations_db", {{"population1Ids", json::array()},
                                                  {"population1Name", "A"},
                                                  {"population2Ids", {4242}},
                                                  {"population2Name", "B"}}),
            "Neuron 4242 not found");  // population 2 is loaded before the empty test
  // When both populations are empty, population 1 is reported first.
  EXPECT_EQ(call_error("compare_populations_db", {{"population1Ids", json::array()},
                                                  {"population1Name", "A"},
                                                  {"population2Ids", json::array()},
                                                  {"population2Name", "B"}}),
            "No features extracted from population 1");
  EXPECT_EQ(call_error("compare_populations_db", {{"population1Ids", first},
                                                  {"population1Name", "A"},
                                                  {"population2Ids", json::array()},
                                                  {"population2Name", "B"}}),
            "No features extracted from population 2");
}

// What a neuron measured to is reused by the next command only while the database is unchanged:
// a write through the held connection, one rolled back, a commit of another connection, another
// database file and another in-memory load each give the answer of the data as it now is.
TEST_F(PopulationCommands, MeasuredNeuronsAreNeverReusedAfterAChange) {
  const json one = {id("Neuron")};
  auto summary = [&](const json& ids) {
    return answer_of("get_population_summary", {{"neuronIds", ids}, {"name", "A"}})["meanFeatures"].dump();
  };
  const std::string original = summary(one);
  // scale doubles the x coordinates of Neuron's whole structure, which changes its measured
  // features.
  const std::string full = std::to_string(structure("Neuron", "full"));
  const std::string scale = "UPDATE vertices SET x = x * 2 WHERE structure_id = " + full + ";";

  sql(scale);
  const std::string scaled = summary(one);
  EXPECT_NE(scaled, original);
  // Halving x again restores the data, and the summary returns to the original.
  sql("UPDATE vertices SET x = x / 2 WHERE structure_id = " + full);
  EXPECT_EQ(summary(one), original);

  // Read inside an open transaction, then rolled back.
  sql("BEGIN;" + scale);
  EXPECT_EQ(summary(one), scaled);
  sql("ROLLBACK");
  EXPECT_EQ(summary(one), original);

  {
    // A separate connection commits the change and is closed at the end of the block. The next
    // command sees the scaled data.
    auto other = sql::Connection::open((temp_ / "population.db").string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch(scale));
  }
  EXPECT_EQ(summary(one), scaled);

  // The same neuron id in another database names another neuron.
  const std::string second = summary(json{id("C010398B-P2.CNG")});
  ASSERT_TRUE(set_database_path(db(), temp_ / "other.db"));
  ASSERT_EQ(call("import_swc_files_to_db", {{"filePaths", json::array({files_[1].string()})}})["importedCount"], 1);
  const std::int64_t only = call("list_neurons_db")["neurons"][0]["id"];
  // In the new file the only neuron has the id Neuron had before, yet the summary is the one for
  // C010398B-P2.CNG.
  ASSERT_EQ(only, id("Neuron"));
  EXPECT_EQ(summary(json{only}), second);

  // Two in-memory loads of different folders number their neurons alike.
  std::vector<std::string> answers;
  // Each folder holds one file and is loaded into memory in turn. The loaded neuron's id is read
  // again after each load.
  for (const fs::path& file : {files_[0], files_[2]}) {
    const fs::path folder = temp_ / ("memory_" + file.stem().string());
    fs::create_directories(folder);
    fs::copy_file(file, folder / file.filename());
    call("load_directory_to_memory", {{"directoryPath", folder.string()}});
    const std::int64_t loaded = call("list_neurons_db")["neurons"][0]["id"];
    answers.push_back(answer_of("compute_population_dissimilarity", {{"neuronIds", {loaded}}})["labels"].dump() +
                      summary(json{loaded}));
  }
  // The two loads must give different labels and features.
  EXPECT_NE(answers[0], answers[1]);
}

TEST_F(PopulationCommands, EllipsoidDistancesOfStoredStructures) {
  const std::int64_t a = structure("Neuron", "full");
  const std::int64_t b = structure("C010398B-P2.CNG", "full");
  const std::int64_t c = structure("nrn_ordering", "full");
  const std::int64_t soma = structure("Neuron", "soma");

  // The default metric is FisherRao, and it gives three generalized eigenvalues.
  const ordered_json pair = answer_of("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", b}});
  EXPECT_EQ(keys_of(pair),
            (std::vector<std::string>{"distance", "metric", "eigenvalues1", "eigenvalues2", "generalizedEigenvalues"}));
  EXPECT_EQ(pair["metric"], "FisherRao");
  EXPECT_GT(pair["distance"].get<double>(), 0);
  EXPECT_EQ(pair["generalizedEigenvalues"].size(), 3u);
  // Metric names are matched regardless of case and underscores: "FROBENIUS" gives Frobenius and
  // "Log_Det" gives LogDet. A hyphen is not accepted.
  EXPECT_EQ(answer_of("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", b}, {"metric", "FROBENIUS"}})
                ["metric"],
            "Frobenius");
  const ordered_json logdet =
      answer_of("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", b}, {"metric", "Log_Det"}});
  // LogDet gives no generalized eigenvalues.
  EXPECT_EQ(logdet["metric"], "LogDet");
  EXPECT_TRUE(logdet["generalizedEigenvalues"].is_null());
  EXPECT_EQ(call_error("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", b}, {"metric", "fisher-rao"}}),
            "Unknown ellipsoid metric: fisher-rao");
  // A structure without an edge quadric is reported by its id.
  EXPECT_EQ(call_error("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", 987654}}),
            "No quadric found for structure 987654");
  // All edges parallel to x: the edge quadric diag(0, L, L) is singular, the distance infinite: null.
  sql("UPDATE quadric_matrices SET matrix_00 = 0, matrix_01 = 0, matrix_02 = 0, matrix_10 = 0, matrix_11 = 5, "
      "matrix_12 = 0, matrix_20 = 0, matrix_21 = 0, matrix_22 = 5 WHERE entity_type = 'structure_edge' AND "
      "entity_id = '" + std::to_string(soma) + "'");
  // With the singular soma quadric, both the distance and the generalized eigenvalues come back
  // null.
  const ordered_json singular = answer_of("compare_ellipsoids_db", {{"structureId1", soma}, {"structureId2", a}});
  EXPECT_TRUE(singular["distance"].is_null());
  EXPECT_TRUE(singular["generalizedEigenvalues"].is_null());

  const ordered_json matrix =
      answer_of("compute_ellipsoid_dissimilarity_db", {{"structureIds", {a, b, c}}, {"metric", "frobenius"}});
  EXPECT_EQ(keys_of(matrix), (std::vector<std::string>{"matrix", "labels", "nSamples", "metric", "featureSelection",
                                                       "warnings"}));
  // The matrix command's metric field reads Euclidean when frobenius was asked for, and FisherRao
  // for logdet.
  EXPECT_EQ(matrix["metric"], "Euclidean");
  // Labels are structure names, here "full" for all three.
  EXPECT_EQ(matrix["labels"], json({"full", "full", "full"}));
  EXPECT_EQ(matrix["matrix"][0][0], 0);
  // Each entry equals the pairwise Frobenius distance from compare_ellipsoids_db.
  EXPECT_DOUBLE_EQ(matrix["matrix"][0][1].get<double>(),
                   answer_of("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", b}, {"metric", "frobenius"}})
                       ["distance"]
                           .get<double>());
  EXPECT_EQ(answer_of("compute_ellipsoid_dissimilarity_db", {{"structureIds", {a}}, {"metric", "logdet"}})["metric"],
            "FisherRao");
  // A single structure gives the 1 x 1 zero matrix.
  EXPECT_EQ(answer_of("compute_ellipsoid_dissimilarity_db", {{"structureIds", {a}}})["matrix"], json({{0}}));
  // An unknown id fails the whole request, even when listed between valid ones.
  EXPECT_EQ(call_error("compute_ellipsoid_dissimilarity_db", {{"structureIds", {a, 987654, b}}}),
            "Structure 987654 not found");

  // A structure without an edge quadric is left out without a warning.
  sql("DELETE FROM quadric_matrices WHERE entity_type = 'structure_edge' AND entity_id = '" + std::to_string(b) + "'");
  // Structure b, now without an edge quadric, is dropped silently. That leaves 2 samples and no
  // warnings.
  const ordered_json two = answer_of("compute_ellipsoid_dissimilarity_db", {{"structureIds", {a, b, c}}});
  EXPECT_EQ(two["nSamples"], 2);
  EXPECT_EQ(two["warnings"], json::array());
  // When no selected structure has a quadric, the command fails.
  EXPECT_EQ(call_error("compute_ellipsoid_dissimilarity_db", {{"structureIds", {b}}}),
            "No quadric data found for selected structures");
  EXPECT_EQ(call_error("compare_ellipsoids_db", {{"structureId1", a}, {"structureId2", b}}),
            "No quadric found for structure " + std::to_string(b));
}

}  // namespace
}  // namespace selvane::desktop::testing
