#pragma once
// The morphology feature vector: 31 numbers that condense one tree, named by feature_names in the
// same fixed order. Population comparison turns many of them into vectors, so order and names are
// part of the system's vocabulary.
//
// Lengths in micrometres, angles in radians. The caller passes as centre the position of the first
// vertex without a parent, or the origin when there is none; Sholl features use step 10 and no
// maximum radius. An empty tree gives zero counts, avg_tortuosity 1 and the Sholl values of an empty
// profile. The four persistence features are always 0. Branch-length features are taken over single
// edges. The only failure is the Sholl summary's: a tree reaching farther than a thousand million
// micrometres (or to infinity) from the centre would need more spheres than the summary visits.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"

namespace selvane::analysis {

inline constexpr std::size_t kFeatureCount = 31;

struct MorphologyFeatures {
  std::uint64_t n_vertices = 0;
  std::uint64_t n_edges = 0;
  std::uint64_t n_branch_points = 0;
  std::uint64_t n_terminals = 0;
  std::uint64_t n_stems = 0;
  double total_length = 0;
  double avg_branch_length = 0;  // mean edge length
  double max_branch_length = 0;  // largest edge length (NaN passed over)
  double std_branch_length = 0;  // population standard deviation of edge lengths
  double max_euclidean_distance = 0;
  double max_path_distance = 0;
  double avg_terminal_path_distance = 0;
  std::uint64_t max_branch_order = 0;
  double avg_branch_order = 0;
  double avg_bifurcation_angle = 0;
  double avg_partition_asymmetry = 0;
  double avg_tortuosity = 1;
  double avg_contraction = 0;
  double hausdorff_dimension = 0;
  std::uint64_t sholl_max_intersections = 0;
  double sholl_critical_radius = 0;
  double sholl_enclosing_radius = 0;
  double sholl_regression_coefficient = 0;
  std::uint64_t persistence_n_features = 0;
  double persistence_total = 0;
  double persistence_max = 0;
  double persistence_entropy = 0;
  double node_quadric_trace = 0;           // trace of the tree's node quadric sum
  double edge_quadric_trace = 0;           // trace of the tree's complement quadric sum
  double node_quadric_max_eigenvalue = 0;  // node_quadric_trace / 3 (no eigenvalue is computed)
  double edge_quadric_max_eigenvalue = 0;  // edge_quadric_trace / 3
};

// The 31 feature names, in field order.
std::vector<std::string> feature_names();

// The 31 values in the order of feature_names, the eight counts converted to doubles.
std::array<double, kFeatureCount> feature_values(const MorphologyFeatures& f);

morphology::Result<MorphologyFeatures> extract_feature_vector(const morphology::Dendrite& tree,
                                                              const morphology::Vec3& centre);

}  // namespace selvane::analysis
