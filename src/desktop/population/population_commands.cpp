/*
 * Answers the population analysis requests from stored neurons and structures. Each command first
 * takes the open database connection, whose lock object lives until the command returns, and then
 * parses its options, so bad options fail before any neuron query. The feature commands load rows
 * through load_rows or load_population and compute with the population library. The ellipsoid
 * commands instead read each structure's structure_edge quadric. Every answer is built as ordered
 * JSON, and the dissimilarity, MDS and clustering answers also return the neuron ids of the loaded
 * rows.
 */
#include "desktop/population/population_commands.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/tree_queries.h"
#include "desktop/json_values.h"
#include "desktop/population/population_loader.h"
#include "population/clustering.h"
#include "population/dissimilarity.h"
#include "population/ellipsoid.h"
#include "population/feature_vector.h"
#include "population/mds.h"
#include "population/summary.h"

namespace selvane::desktop {

namespace p = selvane::population;
using nlohmann::ordered_json;

namespace {

constexpr const char* kNoFeatures = "No features extracted from selected neurons";

// Each value goes through finite_or_null before joining the array. matrix_json and the std::array
// overload reuse this for every row.
ordered_json numbers(const std::vector<double>& values) {
  ordered_json out = ordered_json::array();
  for (double v : values) out.push_back(finite_or_null(v));
  return out;
}

// Copies the fixed-size array into a vector so that it shares the one conversion above.
template <std::size_t N>
ordered_json numbers(const std::array<double, N>& values) {
  return numbers(std::vector<double>(values.begin(), values.end()));
}

ordered_json matrix_json(const std::vector<std::vector<double>>& matrix) {
  ordered_json out = ordered_json::array();
  for (const auto& row : matrix) out.push_back(numbers(row));
  return out;
}

ordered_json texts(const std::vector<std::string>& values) {
  ordered_json out = ordered_json::array();
  for (const std::string& v : values) out.push_back(v);
  return out;
}

ordered_json ids(const std::vector<std::int64_t>& values) {
  ordered_json out = ordered_json::array();
  for (std::int64_t v : values) out.push_back(v);
  return out;
}

// The feature selection when the page sent one; none keeps all 31 entries.
std::optional<p::FeatureSelection> selection_of(const Args& args) {
  auto text = args.opt_text("featureSelection");
  if (!text) return std::nullopt;
  return p::parse_feature_selection(*text);
}

// Defaults to "euclidean" when the page sends no metric. An unknown name comes back as the
// parser's error, which the commands return unchanged.
std::expected<p::DistanceMetric, std::string> metric_of(const Args& args) {
  return p::parse_distance_metric(args.opt_text("metric").value_or("euclidean"));
}

// The compartment check and the per-neuron loop over the ids under `key`.
std::expected<PopulationRows, std::string> load_rows(sql::Connection& connection, const Args& args,
                                                     const char* key, std::vector<std::string>& warnings) {
  // Mode and types are checked together before any neuron is read, so a bad compartment selection
  // fails without queries.
  const auto mode = args.opt_text("compartmentMode");
  const auto types = args.opt_text_list("compartmentTypes");
  if (auto checked = check_compartment_selection(mode, types); !checked) return std::unexpected(checked.error());
  PopulationRows rows;
  // load_population fills rows and appends to the caller's warnings. On failure, only the error
  // reaches the caller's answer.
  if (auto loaded = load_population(connection, args.integer_list(key), mode, types, rows, warnings); !loaded) {
    return std::unexpected(loaded.error());
  }
  // An empty feature list is an error even when the loading itself succeeded.
  if (rows.features.empty()) return std::unexpected(kNoFeatures);
  return rows;
}

// Warnings are passed in separately because compare_populations_db reports warnings only at its
// top level.
ordered_json summary_json(const p::PopulationSummary& s, const std::vector<std::string>& warnings) {
  ordered_json j = ordered_json::object();
  j["name"] = s.name;
  j["nSamples"] = s.n_samples;
  j["meanFeatures"] = numbers(s.mean_features);
  j["stdFeatures"] = numbers(s.std_features);
  j["featureNames"] = texts(s.feature_names);
  j["warnings"] = texts(warnings);
  return j;
}

// left and right go through or_null and distance through finite_or_null, while count and members
// are copied as given.
ordered_json node_json(const p::HcaNode& node) {
  ordered_json j = ordered_json::object();
  j["id"] = node.id;
  j["left"] = or_null(node.left);
  j["right"] = or_null(node.right);
  j["distance"] = finite_or_null(node.distance);
  j["count"] = node.count;
  j["members"] = texts(node.members);
  return j;
}

// The name an ellipsoid dissimilarity matrix reports: a feature-metric name.
const char* matrix_metric_name(p::EllipsoidMetric metric) {
  switch (metric) {
    case p::EllipsoidMetric::FisherRao: return "FisherRao";
    case p::EllipsoidMetric::LogEuclidean: return "LogEuclidean";
    case p::EllipsoidMetric::AffineInvariant: return "AffineInvariant";
    case p::EllipsoidMetric::Frobenius: return "Euclidean";
    case p::EllipsoidMetric::LogDet: return "FisherRao";
  }
  return "FisherRao";
}

// Defaults to "fisher_rao" when no metric is sent.
std::expected<p::EllipsoidMetric, std::string> ellipsoid_metric_of(const Args& args) {
  return p::parse_ellipsoid_metric(args.opt_text("metric").value_or("fisher_rao"));
}

}  // namespace

CommandResult compute_population_dissimilarity(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  auto metric = metric_of(args);
  if (!metric) return std::unexpected(metric.error());
  const auto selection = selection_of(args);
  std::vector<std::string> warnings;
  auto rows = load_rows(lock->connection(), args, "neuronIds", warnings);
  if (!rows) return std::unexpected(rows.error());
  // Only this command lets the page turn normalization off; the MDS and clustering commands always
  // pass true.
  const p::DissimilarityMatrix d = p::dissimilarity_matrix(rows->features, rows->labels, *metric, selection,
                                                           args.opt_boolean("normalize").value_or(true));
  ordered_json j = ordered_json::object();
  j["matrix"] = matrix_json(d.matrix);
  j["labels"] = texts(d.labels);
  j["nSamples"] = d.n_samples;
  j["metric"] = p::distance_metric_name(d.metric);
  // featureSelection is taken from the matrix result through or_null, not copied from the request.
  j["featureSelection"] = or_null(d.feature_selection);
  j["warnings"] = texts(warnings);
  j["neuronIds"] = ids(rows->neuron_ids);
  return answer(std::move(j));
}

CommandResult perform_population_mds(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  auto metric = metric_of(args);
  if (!metric) return std::unexpected(metric.error());
  const auto selection = selection_of(args);
  std::vector<std::string> warnings;
  auto rows = load_rows(lock->connection(), args, "neuronIds", warnings);
  if (!rows) return std::unexpected(rows.error());
  // The matrix is always normalized. MDS embeds it into k dimensions, two by default. useSmacof
  // picks the SMACOF solver, otherwise classical MDS runs, and either may fail with an error that
  // is returned as is.
  const p::DissimilarityMatrix d = p::dissimilarity_matrix(rows->features, rows->labels, *metric, selection, true);
  const std::uint64_t k = args.opt_unsigned_integer("nDimensions").value_or(2);
  auto mds = args.opt_boolean("useSmacof").value_or(false) ? p::smacof_mds(d, k) : p::classical_mds(d, k);
  if (!mds) return std::unexpected(mds.error());
  ordered_json j = ordered_json::object();
  j["coordinates"] = matrix_json(mds->coordinates);
  j["labels"] = texts(mds->labels);
  j["nDimensions"] = mds->n_dimensions;
  j["stress"] = finite_or_null(mds->stress);
  j["nIterations"] = mds->n_iterations;
  j["warnings"] = texts(warnings);
  j["neuronIds"] = ids(rows->neuron_ids);
  return answer(std::move(j));
}

CommandResult perform_population_hca(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  // Linkage is parsed before the metric, so a bad linkage name is reported first. Average linkage
  // is the default.
  auto method = p::parse_linkage_method(args.opt_text("linkageMethod").value_or("average"));
  if (!method) return std::unexpected(method.error());
  auto metric = metric_of(args);
  if (!metric) return std::unexpected(metric.error());
  const auto selection = selection_of(args);
  std::vector<std::string> warnings;
  auto rows = load_rows(lock->connection(), args, "neuronIds", warnings);
  if (!rows) return std::unexpected(rows.error());
  const p::DissimilarityMatrix d = p::dissimilarity_matrix(rows->features, rows->labels, *metric, selection, true);
  const p::HcaResult hca = p::hierarchical_clustering(d, *method);
  ordered_json nodes = ordered_json::array();
  for (const p::HcaNode& node : hca.nodes) nodes.push_back(node_json(node));
  ordered_json linkage = ordered_json::array();
  for (const p::LinkageRow& row : hca.linkage) {
    // Each merge becomes a four-element array [a, b, height, size], with the height passed through
    // finite_or_null.
    linkage.push_back(ordered_json::array({row.a, row.b, finite_or_null(row.height), row.size}));
  }
  ordered_json j = ordered_json::object();
  j["nodes"] = std::move(nodes);
  j["linkage"] = std::move(linkage);
  j["labels"] = texts(hca.labels);
  j["method"] = p::linkage_method_name(hca.method);
  j["copheneticCorrelation"] = finite_or_null(hca.cophenetic_correlation);
  j["warnings"] = texts(warnings);
  j["neuronIds"] = ids(rows->neuron_ids);
  return answer(std::move(j));
}

CommandResult get_population_summary(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  std::vector<std::string> warnings;
  auto rows = load_rows(lock->connection(), args, "neuronIds", warnings);
  if (!rows) return std::unexpected(rows.error());
  // The summary reads no metric or feature selection, only the loaded features and the name the
  // page sent.
  return answer(summary_json(p::population_summary(rows->features, args.text("name")), warnings));
}

CommandResult compare_populations_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  const auto mode = args.opt_text("compartmentMode");
  const auto types = args.opt_text_list("compartmentTypes");
  // One compartment check covers both populations, which load under the same lock into one shared
  // warnings list.
  if (auto checked = check_compartment_selection(mode, types); !checked) return std::unexpected(checked.error());
  std::vector<std::string> warnings;
  PopulationRows first;
  PopulationRows second;
  if (auto loaded = load_population(lock->connection(), args.integer_list("population1Ids"), mode, types, first,
                                    warnings);
      !loaded) {
    return std::unexpected(loaded.error());
  }
  if (auto loaded = load_population(lock->connection(), args.integer_list("population2Ids"), mode, types, second,
                                    warnings);
      !loaded) {
    return std::unexpected(loaded.error());
  }
  // Each empty population gets its own message. Emptiness is checked only after both have loaded,
  // so a load error from either one takes precedence.
  if (first.features.empty()) return std::unexpected("No features extracted from population 1");
  if (second.features.empty()) return std::unexpected("No features extracted from population 2");
  const p::PopulationComparison c = p::compare_populations(first.features, args.text("population1Name"),
                                                           second.features, args.text("population2Name"));
  ordered_json top = ordered_json::array();
  for (const auto& [name, value] : c.top_discriminating_features) {
    top.push_back(ordered_json::array({name, finite_or_null(value)}));
  }
  ordered_json j = ordered_json::object();
  // The nested summaries carry empty warnings, and all warnings go in the top-level list.
  j["population1"] = summary_json(c.population1, {});
  j["population2"] = summary_json(c.population2, {});
  j["centroidDistance"] = finite_or_null(c.centroid_distance);
  j["effectSizes"] = numbers(c.effect_sizes);
  j["featureNames"] = texts(c.feature_names);
  j["topDiscriminatingFeatures"] = std::move(top);
  j["warnings"] = texts(warnings);
  return answer(std::move(j));
}

std::expected<morphology::Mat3, std::string> load_edge_quadric(sql::Connection& connection,
                                                              std::int64_t structure_id) {
  auto rows = get_structure_quadrics(connection, structure_id);
  if (!rows) return std::unexpected("Failed to get quadric: " + rows.error());
  for (const QuadricMatrixRecord& row : *rows) {
    // Takes the first structure_edge row in the order that get_structure_quadrics returns them;
    // rows of other entity types are ignored.
    if (row.entity_type == "structure_edge") return row.matrix;
  }
  return std::unexpected(fmt::format("No quadric found for structure {}", structure_id));
}

CommandResult compute_ellipsoid_dissimilarity_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  auto metric = ellipsoid_metric_of(args);
  if (!metric) return std::unexpected(metric.error());
  std::vector<morphology::Mat3> matrices;
  std::vector<std::string> labels;
  // An id that is not a stored structure, or whose queries fail, aborts the whole command.
  for (std::int64_t id : args.integer_list("structureIds")) {
    auto structure = get_structure(lock->connection(), id);
    if (!structure) return std::unexpected("Failed to get structure: " + structure.error());
    if (!*structure) return std::unexpected(fmt::format("Structure {} not found", id));
    auto rows = get_structure_quadrics(lock->connection(), id);
    if (!rows) return std::unexpected("Failed to get quadric: " + rows.error());
    for (const QuadricMatrixRecord& row : *rows) {
      // A structure without a structure_edge row is left out without a warning, so nSamples can be
      // smaller than the number of ids. Labels and matrices are pushed together and stay aligned.
      if (row.entity_type != "structure_edge") continue;
      matrices.push_back(row.matrix);
      labels.push_back((*structure)->name);
      break;
    }
  }
  // This error happens only when no selected structure has an edge quadric; a single structure
  // gives the matrix [[0]].
  if (matrices.empty()) return std::unexpected("No quadric data found for selected structures");
  const std::size_t n = matrices.size();
  std::vector<std::vector<double>> matrix(n, std::vector<double>(n, 0.0));
  // Each pair is compared once, for j > i, and the result is mirrored. The diagonal stays 0, so
  // four structures need six comparisons.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = p::compare_ellipsoids(matrices[i], matrices[j], *metric).distance;
      matrix[i][j] = d;
      matrix[j][i] = d;
    }
  }
  ordered_json j = ordered_json::object();
  j["matrix"] = matrix_json(matrix);
  j["labels"] = texts(labels);
  j["nSamples"] = n;
  j["metric"] = matrix_metric_name(*metric);
  // No feature selection applies to quadrics and no warnings are gathered, so these keys hold null
  // and an empty list.
  j["featureSelection"] = nullptr;
  j["warnings"] = ordered_json::array();
  return answer(std::move(j));
}

CommandResult compare_ellipsoids_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  auto metric = ellipsoid_metric_of(args);
  if (!metric) return std::unexpected(metric.error());
  // The two sides are loaded one after the other, so a missing first quadric is reported without
  // reading the second.
  auto a = load_edge_quadric(lock->connection(), args.integer("structureId1"));
  if (!a) return std::unexpected(a.error());
  auto b = load_edge_quadric(lock->connection(), args.integer("structureId2"));
  if (!b) return std::unexpected(b.error());
  const p::EllipsoidComparison c = p::compare_ellipsoids(*a, *b, *metric);
  ordered_json j = ordered_json::object();
  j["distance"] = finite_or_null(c.distance);
  j["metric"] = p::ellipsoid_metric_name(c.metric);
  j["eigenvalues1"] = numbers(c.eigenvalues1);
  j["eigenvalues2"] = numbers(c.eigenvalues2);
  // When generalized_eigenvalues is absent, the key holds null rather than being left out.
  j["generalizedEigenvalues"] = c.generalized_eigenvalues ? numbers(*c.generalized_eigenvalues) : ordered_json(nullptr);
  return answer(std::move(j));
}

}  // namespace selvane::desktop
