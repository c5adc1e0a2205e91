/*
 * Turns a tree into one fixed-order vector of numeric features, with the matching names in a list
 * of the same order. extract_feature_vector combines L-measure metrics, a Sholl summary taken
 * around `centre` and per-branch tortuosity. It adds its own passes over the edges (length
 * statistics) and vertices (terminal path distances), and reads the tree's stored quadric sums.
 * feature_values then flattens the record into doubles, and only the Sholl step can fail the call.
 */
#include "analysis/features.h"

#include <cmath>

#include "analysis/lmeasure.h"
#include "analysis/sholl.h"
#include "analysis/tortuosity.h"

namespace selvane::analysis {
namespace {

// Radius step between Sholl shells handed to sholl_summary.
constexpr double kShollStep = 10.0;

// Sum of the diagonal entries 0, 4 and 8 of the flat 3x3 matrix, which equals the sum of its
// eigenvalues.
double trace(const morphology::Mat3& m) { return (m[0] + m[4]) + m[8]; }

// Straight-line distance between an edge's two stored end positions. The "branch" length
// statistics below are therefore per edge.
double edge_length(const morphology::Edge& e) {
  const double dx = e.position2[0] - e.position1[0];
  const double dy = e.position2[1] - e.position1[1];
  const double dz = e.position2[2] - e.position1[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

}  // namespace

// The i-th name labels the i-th value of feature_values, so both lists must change together and
// keep the same order.
std::vector<std::string> feature_names() {
  return {"n_vertices",
          "n_edges",
          "n_branch_points",
          "n_terminals",
          "n_stems",
          "total_length",
          "avg_branch_length",
          "max_branch_length",
          "std_branch_length",
          "max_euclidean_distance",
          "max_path_distance",
          "avg_terminal_path_distance",
          "max_branch_order",
          "avg_branch_order",
          "avg_bifurcation_angle",
          "avg_partition_asymmetry",
          "avg_tortuosity",
          "avg_contraction",
          "hausdorff_dimension",
          "sholl_max_intersections",
          "sholl_critical_radius",
          "sholl_enclosing_radius",
          "sholl_regression_coefficient",
          "persistence_n_features",
          "persistence_total",
          "persistence_max",
          "persistence_entropy",
          "node_quadric_trace",
          "edge_quadric_trace",
          "node_quadric_max_eigenvalue",
          "edge_quadric_max_eigenvalue"};
}

std::array<double, kFeatureCount> feature_values(const MorphologyFeatures& f) {
  // Counts become doubles so that every feature fits one array of doubles.
  const auto d = [](std::uint64_t n) { return static_cast<double>(n); };
  return {d(f.n_vertices),
          d(f.n_edges),
          d(f.n_branch_points),
          d(f.n_terminals),
          d(f.n_stems),
          f.total_length,
          f.avg_branch_length,
          f.max_branch_length,
          f.std_branch_length,
          f.max_euclidean_distance,
          f.max_path_distance,
          f.avg_terminal_path_distance,
          d(f.max_branch_order),
          f.avg_branch_order,
          f.avg_bifurcation_angle,
          f.avg_partition_asymmetry,
          f.avg_tortuosity,
          f.avg_contraction,
          f.hausdorff_dimension,
          d(f.sholl_max_intersections),
          f.sholl_critical_radius,
          f.sholl_enclosing_radius,
          f.sholl_regression_coefficient,
          d(f.persistence_n_features),
          f.persistence_total,
          f.persistence_max,
          f.persistence_entropy,
          f.node_quadric_trace,
          f.edge_quadric_trace,
          f.node_quadric_max_eigenvalue,
          f.edge_quadric_max_eigenvalue};
}

morphology::Result<MorphologyFeatures> extract_feature_vector(const morphology::Dendrite& tree,
                                                              const morphology::Vec3& centre) {
  const LMeasureMetrics lm = lmeasure_metrics(tree, centre);
  auto sholl = sholl_summary(tree, centre, kShollStep, std::nullopt);
  // The Sholl error is returned before any field is filled.
  if (!sholl) return std::unexpected(std::move(sholl.error()));
  const std::vector<BranchTortuosity> branches = branch_tortuosity(tree);

  MorphologyFeatures f;
  f.n_vertices = tree.vertices.size();
  f.n_edges = tree.edges.size();
  f.n_branch_points = lm.n_bifurcations;
  f.n_terminals = lm.n_terminals;
  f.n_stems = lm.n_stems;
  f.total_length = lm.total_length;

  // With no edges the length statistics keep their defaults, which avoids dividing by a zero
  // count.
  if (!tree.edges.empty()) {
    std::vector<double> lengths;
    lengths.reserve(tree.edges.size());
    double sum = 0;
    for (const morphology::Edge& e : tree.edges) {
      const double l = edge_length(e);
      lengths.push_back(l);
      sum += l;
      if (l > f.max_branch_length) f.max_branch_length = l;  // NaN is passed over
    }
    const double count = static_cast<double>(lengths.size());
    f.avg_branch_length = sum / count;
    double squares = 0;
    // This is the population deviation, divided by the count. Lengths 1, 2 and 3 give mean 2,
    // squared deviations summing to 2, and sqrt(2/3) ≈ 0.816.
    for (double l : lengths) squares += (l - f.avg_branch_length) * (l - f.avg_branch_length);
    f.std_branch_length = std::sqrt(squares / count);
  }

  f.max_euclidean_distance = lm.max_euclidean_distance;
  f.max_path_distance = lm.max_path_distance;

  double terminal_sum = 0;
  std::size_t terminal_count = 0;
  for (const morphology::Vertex& v : tree.vertices) {
    // A terminal has no child list or an empty one. A terminal without a path distance is left out
    // of both the sum and the count, and with none counted the field keeps its default.
    if (v.children && !v.children->empty()) continue;
    if (!v.path_distance) continue;
    terminal_sum += *v.path_distance;
    ++terminal_count;
  }
  if (terminal_count > 0) f.avg_terminal_path_distance = terminal_sum / static_cast<double>(terminal_count);

  f.max_branch_order = lm.max_branch_order;
  f.avg_branch_order = lm.avg_branch_order;
  f.avg_bifurcation_angle = lm.avg_bifurcation_angle;
  f.avg_partition_asymmetry = lm.avg_partition_asymmetry;

  // The mean is taken over what branch_tortuosity returns, and the field keeps its default when
  // that list is empty.
  if (!branches.empty()) {
    double sum = 0;
    for (const BranchTortuosity& b : branches) sum += b.tortuosity;
    f.avg_tortuosity = sum / static_cast<double>(branches.size());
  }
  f.avg_contraction = lm.avg_contraction;
  f.hausdorff_dimension = lm.hausdorff_dimension;

  f.sholl_max_intersections = sholl->max_intersections;
  f.sholl_critical_radius = sholl->critical_radius;
  f.sholl_enclosing_radius = sholl->enclosing_radius;
  f.sholl_regression_coefficient = sholl->regression_coefficient;

  f.node_quadric_trace = trace(tree.node_quadric_sum);
  // The edge figures are read from complement_quadric_sum.
  f.edge_quadric_trace = trace(tree.complement_quadric_sum);
  f.node_quadric_max_eigenvalue = f.node_quadric_trace / 3.0;
  f.edge_quadric_max_eigenvalue = f.edge_quadric_trace / 3.0;
  return f;
}

}  // namespace selvane::analysis
