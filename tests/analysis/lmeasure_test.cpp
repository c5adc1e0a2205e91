/*
 * Tests lmeasure_metrics and the tree walks beneath it (branch orders, vertex depths, memoised
 * subtree sizes) on small trees whose counts, lengths, angles and ratios are worked out by hand.
 * The walks read a VertexTable from make_vertex_table and fill IdCountTable maps the caller
 * supplies, so each test builds the table first and passes a fresh map per walk. Edge cases
 * include empty and single-vertex trees, several roots, a start missing from the table, looping
 * child lists and a 300,000-vertex chain that must not exhaust the stack; real files are compared
 * with a separate raw reading of the SWC text.
 */
#include "analysis/lmeasure.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "small_trees.h"
#include "swc_oracle.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using morphology::Vec3;
using testing::make_tree;
using testing::vid;

constexpr Vec3 kOrigin{0, 0, 0};
constexpr double kPi = std::numbers::pi;

TEST(LMeasureMetrics, EmptyTreeIsAllZero) {
  // An empty tree gives +0 for the length (signbit false), unlike the single vertex below, which
  // gives -0.
  const LMeasureMetrics m = lmeasure_metrics(Dendrite{}, kOrigin);
  EXPECT_EQ(m.n_stems + m.n_bifurcations + m.n_terminals + m.max_branch_order, 0u);
  EXPECT_EQ(m.total_length, 0);
  EXPECT_FALSE(std::signbit(m.total_length));
  EXPECT_EQ(m.hausdorff_dimension, 0);
  EXPECT_EQ(m.avg_contraction, 0);
}

TEST(LMeasureMetrics, SingleVertex) {
  const LMeasureMetrics m = lmeasure_metrics(make_tree({{1, -1, 2, 2, 2}}), {2, 2, 2});
  // The root has no children, so it opens no stem but counts as its own terminal.
  EXPECT_EQ(m.n_stems, 0u);
  EXPECT_EQ(m.n_terminals, 1u);
  EXPECT_EQ(m.n_bifurcations, 0u);
  EXPECT_EQ(m.total_length, 0);
  EXPECT_TRUE(std::signbit(m.total_length));  // the edge sum starts from -0
  EXPECT_EQ(m.hausdorff_dimension, 0);
  EXPECT_EQ(m.max_branch_order, 0u);
  EXPECT_EQ(m.avg_branch_order, 0);
  EXPECT_EQ(m.avg_contraction, 0);  // the terminal lies on the centre
}

TEST(LMeasureMetrics, RootWithThreeChildren) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 1, 0, 2, 0}, {4, 1, -3, 0, 0}});
  const LMeasureMetrics m = lmeasure_metrics(tree, kOrigin);
  // Each root child opens a stem and the root counts as one branch point despite having three
  // children; lengths 1, 2 and 3 sum to 6, and the farthest child is 3 away both straight and
  // along the tree.
  EXPECT_EQ(m.n_stems, 3u);
  EXPECT_EQ(m.n_bifurcations, 1u);
  EXPECT_EQ(m.n_terminals, 3u);
  EXPECT_DOUBLE_EQ(m.total_length, 6);
  EXPECT_DOUBLE_EQ(m.max_euclidean_distance, 3);
  EXPECT_DOUBLE_EQ(m.max_path_distance, 3);
  // Orders: root 0, the three children 1.
  EXPECT_EQ(m.max_branch_order, 1u);
  // (0 + 1 + 1 + 1) / 4 vertices = 0.75.
  EXPECT_DOUBLE_EQ(m.avg_branch_order, 0.75);
  // Pairs (0,1) = pi/2, (0,2) = pi, (1,2) = pi/2; the remote angle is the last pair's.
  EXPECT_DOUBLE_EQ(m.avg_local_bifurcation_angle, 2 * kPi / 3);
  EXPECT_DOUBLE_EQ(m.avg_remote_bifurcation_angle, kPi / 2);
  // The overall angle is the mean of the remote average pi/2 and the local average 2pi/3.
  EXPECT_DOUBLE_EQ(m.avg_bifurcation_angle, (kPi / 2 + 2 * kPi / 3) * 0.5);
  EXPECT_EQ(m.avg_partition_asymmetry, 0);  // three children: no two-child branch point
  // Each tip is joined straight to the centre, so every Euclidean-to-path ratio is 1.
  EXPECT_DOUBLE_EQ(m.avg_contraction, 1);
}

TEST(LMeasureMetrics, ChildOnItsBranchPointGivesZeroAngle) {
  // Child 2 sits exactly on the root, so its direction has zero length; both angles come out as 0
  // rather than a non-finite value.
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 1, 1, 0, 0}});
  const LMeasureMetrics m = lmeasure_metrics(tree, kOrigin);
  EXPECT_EQ(m.avg_local_bifurcation_angle, 0);
  EXPECT_EQ(m.avg_remote_bifurcation_angle, 0);
}

TEST(LMeasureMetrics, PartitionAsymmetry) {
  // Two leaf children: counts 1 and 1, A + B = 2, asymmetry 0.
  EXPECT_EQ(lmeasure_metrics(make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 1, 0, 1, 0}}), kOrigin)
                .avg_partition_asymmetry,
            0);
  // Subtree counts 3 and 1: (3 - 1) / (3 + 1 - 2) = 1.
  const Dendrite tree =
      make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 3, 3, 0, 0}, {5, 1, 0, 1, 0}});
  // Vertex 1 is the only vertex with two children, so the average is that single value.
  EXPECT_DOUBLE_EQ(lmeasure_metrics(tree, kOrigin).avg_partition_asymmetry, 1);
}

TEST(LMeasureMetrics, StraightLineHasDimensionNearOne) {
  std::vector<testing::Node> nodes{{0, -1, 0, 0, 0}};
  // Each step is (0.5, 0.25, 0), so all 1025 vertices lie on one ray from the origin and none has
  // more than one child.
  for (int i = 1; i <= 1024; ++i) nodes.push_back({i, i - 1, 0.5 * i, 0.25 * i, 0});
  const LMeasureMetrics m = lmeasure_metrics(make_tree(nodes), kOrigin);
  // The far end sits on the grid's outer edge and opens a box of its own at every size (2^k + 1
  // boxes), which pulls the slope a little below 1.
  EXPECT_NEAR(m.hausdorff_dimension, 1.0, 0.12);
  // With no branch point the order never rises above 0, and the tip's Euclidean and path distances
  // agree, so the contraction is 1 up to rounding.
  EXPECT_EQ(m.max_branch_order, 0u);
  EXPECT_NEAR(m.avg_contraction, 1.0, 1e-12);
}

TEST(LMeasureMetrics, TwoRootsBothCountAsStemsAndStartAtOrderZero) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0},
                                   {2, 1, 1, 0, 0},
                                   {3, 1, 0, 1, 0},
                                   {10, -1, 50, 0, 0},
                                   {11, 10, 51, 0, 0},
                                   {12, 11, 52, 0, 0},
                                   {13, 11, 52, 1, 0}});
  const LMeasureMetrics m = lmeasure_metrics(tree, kOrigin);
  // Root 1 opens two stems and root 10 opens one, giving three.
  EXPECT_EQ(m.n_stems, 3u);
  const VertexTable table = make_vertex_table(tree);
  IdCountTable orders;
  // Each root's walk starts at order 0, and both fill the same map.
  compute_branch_orders(vid(1), 0, table, orders);
  compute_branch_orders(vid(10), 0, table, orders);
  EXPECT_EQ(orders.at(vid(1)), 0u);
  EXPECT_EQ(orders.at(vid(2)), 1u);
  EXPECT_EQ(orders.at(vid(10)), 0u);
  EXPECT_EQ(orders.at(vid(11)), 0u);  // an only child keeps its parent's order
  EXPECT_EQ(orders.at(vid(13)), 1u);
  EXPECT_EQ(m.max_branch_order, 1u);
  // Orders are 0, 1, 1 for the first tree and 0, 0, 1, 1 for the second, which sum to 4 over seven
  // vertices.
  EXPECT_DOUBLE_EQ(m.avg_branch_order, 4.0 / 7.0);
}

TEST(LMeasureMetrics, IsolatedSecondRootStaysOutOfTheContraction) {
  // The second root lies 100 away from the centre with path distance 0: u / p would be infinite.
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 3, 0, 0}, {3, 2, 3, 4, 0}, {9, -1, 100, 0, 0}});
  const LMeasureMetrics m = lmeasure_metrics(tree, kOrigin);
  EXPECT_EQ(m.n_terminals, 2u);
  // Only vertex 3 contributes: Euclidean distance 5 over path distance 3 + 4 = 7; vertex 9 counts
  // as a terminal but is left out of the average.
  EXPECT_DOUBLE_EQ(m.avg_contraction, 5.0 / 7.0);
  EXPECT_TRUE(std::isfinite(m.avg_contraction));
}

TEST(LMeasureMetrics, WalksOnTheirOwn) {
  // 1 - 2 - {3 - 4, 5}
  const Dendrite tree =
      make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 3, 3, 0, 0}, {5, 2, 1, 1, 0}});
  const VertexTable table = make_vertex_table(tree);
  IdCountTable depths;
  // Depths count edges from the start: vertex 2 is at 1, vertices 3 and 5 at 2, vertex 4 at 3.
  compute_vertex_depths(vid(1), 0, table, depths);
  EXPECT_EQ(depths.at(vid(1)), 0u);
  EXPECT_EQ(depths.at(vid(4)), 3u);
  EXPECT_EQ(depths.at(vid(5)), 2u);

  IdCountTable orders;
  // Starting at 5: vertex 2, the only child of 1, keeps 5; the two children of 2 become 6; vertex
  // 4, the only child of 3, keeps 6.
  compute_branch_orders(vid(1), 5, table, orders);
  EXPECT_EQ(orders.at(vid(2)), 5u);
  EXPECT_EQ(orders.at(vid(4)), 6u);

  IdCountTable memo;
  // Subtree sizes are memoised per vertex, and an id absent from the table still counts itself.
  EXPECT_EQ(count_subtree_vertices(vid(1), table, memo), 5u);
  EXPECT_EQ(memo.at(vid(3)), 2u);
  EXPECT_EQ(count_subtree_vertices(vid(99), table, memo), 1u);  // not in the tree

  // A start missing from the table is recorded but not descended.
  IdCountTable missing;
  compute_vertex_depths(vid(42), 7, table, missing);
  EXPECT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing.at(vid(42)), 7u);
}

TEST(LMeasureMetrics, LoopedChildrenListsEndEveryWalk) {
  // 1 -> 2 -> 3 -> 2: children lists with a loop, as a loop of parent links produces.
  Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}});
  // Giving vertex 3 the child 2 closes the cycle 2 -> 3 -> 2.
  morphology::add_child(tree.vertices[2], vid(2));
  const VertexTable table = make_vertex_table(tree);
  IdCountTable orders, depths, memo;
  compute_branch_orders(vid(1), 0, table, orders);
  compute_vertex_depths(vid(1), 0, table, depths);
  // Each walk visits each vertex once: three orders, the first depth of vertex 3 kept, three
  // vertices counted.
  EXPECT_EQ(orders.size(), 3u);
  EXPECT_EQ(depths.at(vid(3)), 2u);  // the first visit's depth is kept
  EXPECT_EQ(count_subtree_vertices(vid(1), table, memo), 3u);
  const LMeasureMetrics m = lmeasure_metrics(tree, kOrigin);
  // Every vertex now has a child, so no terminal remains.
  EXPECT_EQ(m.n_terminals, 0u);
}

TEST(LMeasureMetrics, DeepChainDoesNotExhaustTheStack) {
  // 300,000 vertices in one line; path distances set up front so that assembling stays linear.
  constexpr int kDepth = 300'000;
  // Vertices are linked by hand with add_child and assembled directly, with ids 0 through kDepth -
  // 1.
  std::vector<morphology::Vertex> vertices(kDepth);
  std::vector<morphology::Edge> edges;
  for (int i = 0; i < kDepth; ++i) {
    auto& v = vertices[i];
    v.id = vid(i);
    v.position = morphology::make_point(i, 0, 0);
    v.path_distance = i;
    if (i > 0) {
      v.parent = vid(i - 1);
      morphology::add_child(vertices[i - 1], v.id);
      morphology::Edge e;
      e.vertex1 = vid(i - 1);
      e.vertex2 = v.id;
      e.position1 = {i - 1.0, 0, 0};
      e.position2 = {double(i), 0, 0};
      edges.push_back(e);
    }
  }
  const Dendrite tree = morphology::assemble_dendrite(std::move(vertices), std::move(edges));
  const LMeasureMetrics m = lmeasure_metrics(tree, kOrigin);
  // One tip at the far end; unit edges give a length and a path distance of kDepth - 1 = 299,999.
  EXPECT_EQ(m.n_terminals, 1u);
  EXPECT_DOUBLE_EQ(m.total_length, kDepth - 1);
  EXPECT_DOUBLE_EQ(m.max_path_distance, kDepth - 1);
  const VertexTable table = make_vertex_table(tree);
  IdCountTable depths, memo;
  // The depth and subtree walks over the same chain must also reach the last vertex and count all
  // 300,000.
  compute_vertex_depths(vid(0), 0, table, depths);
  EXPECT_EQ(depths.at(vid(kDepth - 1)), kDepth - 1u);
  EXPECT_EQ(count_subtree_vertices(vid(0), table, memo), std::uint64_t{kDepth});
}

TEST(LMeasureMetrics, RealFilesAgreeWithAnIndependentReading) {
  for (const std::string& file : testing::well_formed_files()) {
    const std::string path = testing::data_path(file);
    const auto tree = morphology::load_swc_dendrite(path);
    ASSERT_TRUE(tree.has_value()) << file << ": " << tree.error().display();
    // Expected totals come from read_raw_swc and raw_totals, which read the file separately from
    // load_swc_dendrite.
    const testing::RawTotals expected = testing::raw_totals(testing::read_raw_swc(path));
    const LMeasureMetrics m = lmeasure_metrics(*tree, kOrigin);
    EXPECT_EQ(m.n_terminals, expected.terminals) << file;
    EXPECT_EQ(m.n_bifurcations, expected.bifurcations) << file;
    // Lengths and path distances match within a relative 1e-9, while counts must match exactly.
    EXPECT_NEAR(m.total_length, expected.total_length, 1e-9 * expected.total_length) << file;
    EXPECT_NEAR(m.max_path_distance, expected.max_path_distance, 1e-9 * expected.max_path_distance) << file;
  }
}

}  // namespace
}  // namespace selvane::analysis
