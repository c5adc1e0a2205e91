/*
 * Builds analysis::MorphologyFeatures records from a flat array of kFeatureCount doubles, so
 * population tests can write a feature row as plain numbers. features_from maps each array
 * position to one field in a fixed order, and uniform_features fills every position with one value
 * before handing the array to features_from.
 */
#pragma once
// Feature records built from 31 values in vector order, for the population tests.
#include <array>
#include <cstdint>
#include <vector>

#include "analysis/features.h"

namespace selvane::population::testing {

using Values = std::array<double, analysis::kFeatureCount>;

inline analysis::MorphologyFeatures features_from(const Values& v) {
  const auto count = [](double x) { return static_cast<std::uint64_t>(x); };
  analysis::MorphologyFeatures f;
  f.n_vertices = count(v[0]);
  f.n_edges = count(v[1]);
  f.n_branch_points = count(v[2]);
  f.n_terminals = count(v[3]);
  f.n_stems = count(v[4]);
  f.total_length = v[5];
  f.avg_branch_length = v[6];
  f.max_branch_length = v[7];
  f.std_branch_length = v[8];
  f.max_euclidean_distance = v[9];
  f.max_path_distance = v[10];
  f.avg_terminal_path_distance = v[11];
  f.max_branch_order = count(v[12]);
  f.avg_branch_order = v[13];
  f.avg_bifurcation_angle = v[14];
  f.avg_partition_asymmetry = v[15];
  f.avg_tortuosity = v[16];
  f.avg_contraction = v[17];
  f.hausdorff_dimension = v[18];
  f.sholl_max_intersections = count(v[19]);
  f.sholl_critical_radius = v[20];
  f.sholl_enclosing_radius = v[21];
  f.sholl_regression_coefficient = v[22];
  f.persistence_n_features = count(v[23]);
  f.persistence_total = v[24];
  f.persistence_max = v[25];
  f.persistence_entropy = v[26];
  f.node_quadric_trace = v[27];
  f.edge_quadric_trace = v[28];
  f.node_quadric_max_eigenvalue = v[29];
  f.edge_quadric_max_eigenvalue = v[30];
  return f;
}

// All 31 entries equal to `value` (counts truncated).
inline analysis::MorphologyFeatures uniform_features(double value) {
  Values v;
  v.fill(value);
  return features_from(v);
}

}  // namespace selvane::population::testing
