// The 31-feature vector of one tree, as a record for the page and as a CSV file with the vertex table.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/features.h"
#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/json_values.h"
#include "util/atomic_write.h"
#include "util/number_format.h"

namespace selvane::desktop {

namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// The centre given to the feature extraction comes from analysis_centre. A library error becomes
// its display text, so callers can return it as the command's error.
std::expected<analysis::MorphologyFeatures, std::string> features_of(const m::Dendrite& tree) {
  auto features = analysis::extract_feature_vector(tree, analysis_centre(tree));
  if (!features) return std::unexpected(features.error().display());
  return *features;
}

// Each named field is written once under its own key. Doubles go through finite_or_null, so NaN or
// infinity go out as null. featureVector and featureNames repeat the full list, paired by
// position.
ordered_json features_record(const analysis::MorphologyFeatures& f) {
  ordered_json j = ordered_json::object();
  j["nVertices"] = f.n_vertices;
  j["nEdges"] = f.n_edges;
  j["nBranchPoints"] = f.n_branch_points;
  j["nTerminals"] = f.n_terminals;
  j["nStems"] = f.n_stems;
  j["totalLength"] = finite_or_null(f.total_length);
  j["avgBranchLength"] = finite_or_null(f.avg_branch_length);
  j["maxBranchLength"] = finite_or_null(f.max_branch_length);
  j["maxEuclideanDistance"] = finite_or_null(f.max_euclidean_distance);
  j["maxPathDistance"] = finite_or_null(f.max_path_distance);
  j["maxBranchOrder"] = f.max_branch_order;
  j["avgBranchOrder"] = finite_or_null(f.avg_branch_order);
  j["avgBifurcationAngle"] = finite_or_null(f.avg_bifurcation_angle);
  j["avgTortuosity"] = finite_or_null(f.avg_tortuosity);
  j["shollMaxIntersections"] = f.sholl_max_intersections;
  j["shollCriticalRadius"] = finite_or_null(f.sholl_critical_radius);
  j["shollEnclosingRadius"] = finite_or_null(f.sholl_enclosing_radius);
  j["persistenceNFeatures"] = f.persistence_n_features;
  j["persistenceTotal"] = finite_or_null(f.persistence_total);
  j["persistenceMax"] = finite_or_null(f.persistence_max);
  ordered_json vector = ordered_json::array();
  for (const double value : analysis::feature_values(f)) vector.push_back(finite_or_null(value));
  j["featureVector"] = std::move(vector);
  j["featureNames"] = analysis::feature_names();
  return j;
}

std::string csv_text(const std::string& source, const std::string& neuron,
                     const analysis::MorphologyFeatures& f, const m::Dendrite& tree) {
  std::string text;
  // The reservation is an estimate: the header, 31 feature lines of about 40 bytes, and about 96
  // bytes per vertex row. A longer text only makes the string grow.
  text.reserve(200 + 31 * 40 + tree.vertices.size() * 96);
  // A stored neuron's source is a reference such as "db:6:19"; the name says which cell the numbers
  // belong to once the file is away from the database.
  text += "# Morphological Summary\n# Source: " + source + "\n# Neuron: " + neuron + "\nfeature,value\n";
  const std::vector<std::string> names = analysis::feature_names();
  const auto values = analysis::feature_values(f);
  // Names and values are paired by index over the count of names, so feature_values must give at
  // least as many values as feature_names has names.
  for (std::size_t k = 0; k < names.size(); ++k) text += names[k] + "," + util::format_number(values[k]) + "\n";
  text += "\n# Vertex Data\nid,x,y,z,is_root,is_leaf,is_branch_point,path_distance,degree\n";
  std::size_t line = 0;
  for (const m::Vertex& v : tree.vertices) {
    const bool leaf = !v.children || v.children->empty();
    // The id column is the row's 1-based position in the vertex list, not the vertex's own id.
    // is_root is true only for a vertex without a parent. A vertex without children, or with an
    // empty list, is a leaf. A missing path distance or degree is written as 0.
    text += std::to_string(++line);
    text += ',' + util::format_fixed(v.x(), 6) + ',' + util::format_fixed(v.y(), 6) + ',' + util::format_fixed(v.z(), 6);
    text += v.parent ? ",false" : ",true";
    text += leaf ? ",true" : ",false";
    text += v.is_branch_point.value_or(false) ? ",true" : ",false";
    text += ',' + util::format_fixed(v.path_distance.value_or(0.0), 6);
    text += ',' + std::to_string(v.degree.value_or(0)) + '\n';
  }
  return text;
}

}  // namespace

CommandResult extract_morphology_features(CommandContext& context, const Args& args) {
  // Unlike export_to_csv, this command passes the optional compartment on to the loader.
  auto tree = load_analysis_dendrite(args.text("swcPath"), args.opt_text("compartment"), context.state.database);
  if (!tree) return std::unexpected(tree.error());
  auto features = features_of(*tree);
  if (!features) return std::unexpected(features.error());
  return answer(features_record(*features));
}

// The file is replaced as a whole (temporary file and rename): a failure leaves the old file, or
// none, never a partial one.
CommandResult export_to_csv(CommandContext& context, const Args& args) {
  // The tree, the features and the neuron name are all resolved before the file is touched, so any
  // of their errors returns with no file written. A write failure is prefixed with "Failed to
  // create file", and success answers true.
  const std::string source = args.text("swcPath");
  auto tree = load_analysis_dendrite(source, std::nullopt, context.state.database);
  if (!tree) return std::unexpected(tree.error());
  auto features = features_of(*tree);
  if (!features) return std::unexpected(features.error());
  auto neuron = analysis_neuron_name(source, context.state.database);
  if (!neuron) return std::unexpected(neuron.error());
  const std::string text = csv_text(source, *neuron, *features, *tree);
  if (auto written = util::write_file_atomically(args.text("outputPath"), text); !written) {
    return std::unexpected("Failed to create file: " + written.error());
  }
  return answer(true);
}

}  // namespace selvane::desktop
