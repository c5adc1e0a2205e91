/*
 * Checks the morphology feature vector: the fixed list of thirty-one feature names, the values
 * extract_feature_vector gives for empty, single-vertex, small hand-measured and real SWC trees,
 * and the order in which feature_values flattens a MorphologyFeatures record so that position i
 * carries the feature named feature_names()[i]. Several values are cross-checked exactly against
 * lmeasure_metrics on the same tree and centre. One test pins the exact validation error returned
 * when a Sholl summary would need too many spheres.
 */
#include "analysis/features.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "analysis/lmeasure.h"
#include "morphology/swc.h"
#include "small_trees.h"
#include "swc_oracle.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using morphology::Vec3;
using testing::make_tree;

constexpr Vec3 kOrigin{0, 0, 0};

// The centre defaults to the origin, and a failed extraction attaches the error's display text to
// the recorded expectation failure.
MorphologyFeatures features_of(const Dendrite& tree, const Vec3& centre = kOrigin) {
  auto f = extract_feature_vector(tree, centre);
  EXPECT_TRUE(f.has_value()) << f.error().display();
  return *f;
}

// The set of names having kFeatureCount entries proves there are no duplicates; the sampled
// positions fix the order feature_values must follow, since later tests index values by the same
// positions.
TEST(FeatureNames, ThirtyOneUniqueNamesInTheFixedOrder) {
  const auto names = feature_names();
  ASSERT_EQ(names.size(), kFeatureCount);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), kFeatureCount);
  EXPECT_EQ(names[0], "n_vertices");
  EXPECT_EQ(names[5], "total_length");
  EXPECT_EQ(names[11], "avg_terminal_path_distance");
  EXPECT_EQ(names[16], "avg_tortuosity");
  EXPECT_EQ(names[19], "sholl_max_intersections");
  EXPECT_EQ(names[23], "persistence_n_features");
  EXPECT_EQ(names[26], "persistence_entropy");
  EXPECT_EQ(names[30], "edge_quadric_max_eigenvalue");
}

TEST(ExtractFeatureVector, EmptyTree) {
  // With no vertices the five counts sum to zero, tortuosity reports the neutral ratio 1 and the
  // Sholl critical radius still reads 10, the step named in the limit message below, although
  // nothing is intersected.
  const MorphologyFeatures f = features_of(Dendrite{});
  EXPECT_EQ(f.n_vertices + f.n_edges + f.n_branch_points + f.n_terminals + f.n_stems, 0u);
  EXPECT_EQ(f.avg_tortuosity, 1.0);
  EXPECT_EQ(f.sholl_max_intersections, 0u);
  EXPECT_EQ(f.sholl_critical_radius, 10);
  EXPECT_EQ(f.sholl_enclosing_radius, 0);
  EXPECT_EQ(f.sholl_regression_coefficient, 0);
  EXPECT_EQ(f.avg_terminal_path_distance, 0);
}

TEST(ExtractFeatureVector, SingleVertex) {
  const MorphologyFeatures f = features_of(make_tree({{1, -1, 5, 5, 5}}), {5, 5, 5});
  EXPECT_EQ(f.n_vertices, 1u);
  EXPECT_EQ(f.n_edges, 0u);
  EXPECT_EQ(f.avg_branch_length, 0);
  EXPECT_EQ(f.max_branch_length, 0);
  EXPECT_EQ(f.std_branch_length, 0);
  EXPECT_EQ(f.total_length, 0);
  // total_length is negative zero here: EXPECT_EQ against 0 cannot tell -0 from +0, so signbit
  // pins the sign, as the L-Measure total does for a single vertex.
  EXPECT_TRUE(std::signbit(f.total_length));
  // One record (the vertex is its own tip and root) with tortuosity 1.
  EXPECT_EQ(f.avg_tortuosity, 1.0);
}

TEST(ExtractFeatureVector, SmallTreeFeatures) {
  // 1 at the origin, 2 at distance 3, then two tips at 4 and 5 beyond it.
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 3, 0, 0}, {3, 2, 3, 4, 0}, {4, 2, 8, 0, 0}});
  const MorphologyFeatures f = features_of(tree);
  const LMeasureMetrics lm = lmeasure_metrics(tree, kOrigin);
  EXPECT_EQ(f.n_vertices, 4u);
  EXPECT_EQ(f.n_edges, 3u);
  EXPECT_EQ(f.n_branch_points, 1u);
  EXPECT_EQ(f.n_terminals, 2u);
  EXPECT_EQ(f.n_stems, 1u);
  // Edges 1-2, 2-3 and 2-4 measure 3, 4 and 5, so the total is 12, the mean 4, the maximum 5, and
  // the population deviation is sqrt((1 + 0 + 1) / 3).
  EXPECT_DOUBLE_EQ(f.total_length, 12);
  EXPECT_DOUBLE_EQ(f.avg_branch_length, 4);
  EXPECT_DOUBLE_EQ(f.max_branch_length, 5);
  EXPECT_DOUBLE_EQ(f.std_branch_length, std::sqrt(2.0 / 3.0));  // lengths 3, 4, 5
  EXPECT_DOUBLE_EQ(f.avg_terminal_path_distance, 7.5);          // tips at path distance 7 and 8
  EXPECT_DOUBLE_EQ(f.avg_tortuosity, 1.0);
  // These are compared exactly, not within a tolerance, so the feature vector must match the
  // L-Measure values bit for bit for the same tree and centre.
  EXPECT_EQ(f.avg_contraction, lm.avg_contraction);
  EXPECT_EQ(f.hausdorff_dimension, lm.hausdorff_dimension);
  EXPECT_EQ(f.avg_bifurcation_angle, lm.avg_bifurcation_angle);
  // Vertex 4 at (8, 0, 0) is the farthest sample from the origin.
  EXPECT_EQ(f.sholl_enclosing_radius, 8);
  // Each complement quadric L (I - d d^T) has trace 2L.
  EXPECT_DOUBLE_EQ(f.edge_quadric_trace, 2 * f.total_length);
  EXPECT_DOUBLE_EQ(f.edge_quadric_max_eigenvalue, f.edge_quadric_trace / 3);
  EXPECT_DOUBLE_EQ(f.node_quadric_max_eigenvalue, f.node_quadric_trace / 3);
}

TEST(ExtractFeatureVector, ValuesFollowTheNamesAndPersistenceIsZero) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 3, 0, 0}, {3, 2, 3, 4, 0}, {4, 2, 8, 0, 0}});
  const MorphologyFeatures f = features_of(tree);
  const auto values = feature_values(f);
  ASSERT_EQ(values.size(), feature_names().size());
  EXPECT_EQ(values[0], 4.0);
  EXPECT_EQ(values[1], 3.0);
  EXPECT_EQ(values[5], f.total_length);
  EXPECT_EQ(values[16], f.avg_tortuosity);
  EXPECT_EQ(values[19], static_cast<double>(f.sholl_max_intersections));
  // Positions 23 to 26 run from persistence_n_features to persistence_entropy, and all four are
  // zero for this tree.
  for (int i = 23; i <= 26; ++i) EXPECT_EQ(values[i], 0.0) << i;
  EXPECT_EQ(values[30], f.edge_quadric_max_eigenvalue);
}

TEST(ExtractFeatureVector, IsolatedSecondRootKeepsEveryFeatureFinite) {
  // Vertex 9 is a second root with no edges and path distance 0; any division by that distance
  // would appear as a non-finite value, reported by feature name.
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 3, 0, 0}, {3, 2, 3, 4, 0}, {9, -1, 100, 0, 0}});
  const auto values = feature_values(features_of(tree));
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(std::isfinite(values[i])) << feature_names()[i];
}

TEST(ExtractFeatureVector, FarAwayVertexIsMeasuredUpToTheSummaryLimit) {
  // One sample 20 m away (an axon written in nanometres) is two million spheres of step 10: measured.
  const auto far = extract_feature_vector(make_tree({{1, -1, 0, 0, 0}, {2, 1, 2e7, 0, 0}}), kOrigin);
  ASSERT_TRUE(far.has_value()) << far.error().display();
  // One segment runs from the centre to the far sample, so the peak count is 1 and both radii
  // equal the far sample's distance.
  EXPECT_EQ(far->sholl_max_intersections, 1u);
  EXPECT_EQ(far->sholl_critical_radius, 2e7);
  EXPECT_EQ(far->sholl_enclosing_radius, 2e7);
  EXPECT_EQ(far->sholl_regression_coefficient, 0);  // every count is 1
  // Beyond a hundred million spheres the summary refuses, naming its limit.
  const auto beyond = extract_feature_vector(make_tree({{1, -1, 0, 0, 0}, {2, 1, 2e9, 0, 0}}), kOrigin);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, morphology::ErrorKind::Validation);
  // The message gives the step, the radius, the required count 2e9 / 10 = 200000000 and the limit,
  // and is compared verbatim.
  EXPECT_EQ(beyond.error().message,
            "Sholl step 10 with radius 2000000000 needs 200000000 spheres, more than the limit of 100000000");
}

TEST(ExtractFeatureVector, EveryLoadableRealFileGivesThirtyOneFiniteValues) {
  // Malformed files included: disconnected pieces, zero-length segments, zero radii, windows ends.
  const char* files[] = {"neurom/Neuron.swc",
                         "neurom/Neuron_disconnected_components.swc",
                         "neurom/Neuron_zero_length_segments.swc",
                         "neurom/Neuron_zero_radius.swc",
                         "neurom/point_soma.swc",
                         "neurom/soma_bifurcating_soma.swc",
                         "morphio/simple-windows-eol.swc",
                         "morphio/soma_cylinders.swc",
                         "morphio/nrn_ordering.swc",
                         "tmd/C010398B-P2.CNG.swc"};
  // ASSERT inside the loop stops at the first file that fails to load or extract, leaving later
  // files unchecked.
  for (const char* file : files) {
    const auto tree = morphology::load_swc_dendrite(testing::data_path(file));
    ASSERT_TRUE(tree.has_value()) << file << ": " << tree.error().display();
    // The Sholl centre is the first parentless vertex in storage order, or the origin if every
    // vertex has a parent.
    Vec3 centre{0, 0, 0};
    for (const auto& v : tree->vertices) {
      if (!v.parent) {
        centre = {v.x(), v.y(), v.z()};
        break;
      }
    }
    const auto f = extract_feature_vector(*tree, centre);
    ASSERT_TRUE(f.has_value()) << file;
    const auto values = feature_values(*f);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(std::isfinite(values[i])) << file << " " << feature_names()[i];
    }
    // The 2L-per-edge trace rule must hold on real data too, within a relative 1e-9 of the total
    // length.
    EXPECT_NEAR(f->edge_quadric_trace, 2 * f->total_length, 1e-9 * f->total_length) << file;
  }
}

}  // namespace
}  // namespace selvane::analysis
