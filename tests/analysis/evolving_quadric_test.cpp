#include "analysis/evolving_quadric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "analysis/segment_quadrics.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "swc_rows.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using morphology::Mat3;
using testing::ids;
using testing::Row;
using testing::tree_of;
using testing::vertex;

Mat3 sum(std::initializer_list<Mat3> ms) {
  Mat3 s{};
  for (const Mat3& m : ms) morphology::add_into(s, m);
  return s;
}

// The direction quadric of the edge into child `id`.
Mat3 dq(const Dendrite& tree, std::int32_t id) {
  for (const auto& e : tree.edges) {
    if (e.vertex2 == morphology::vertex_id_from_swc(id)) return *e.direction_quadric;
  }
  ADD_FAILURE() << "no edge into " << id;
  return {};
}

// root -> a (distance 2), root -> b (3), a -> c (5).
Dendrite root_a_b_c() {
  return tree_of({{1, -1, 0, 0, 0}, {2, 1, 2, 0, 0}, {3, 1, 0, 3, 0}, {4, 2, 2, 3, 0}});
}

void expect_series_consistent(const EvolvingQuadricSeries& s) {
  ASSERT_EQ(s.matrices.size(), s.time_steps.size());
  ASSERT_EQ(s.eigenvalues.size(), s.time_steps.size());
  ASSERT_EQ(s.eigenvectors.size(), s.time_steps.size());
  for (std::size_t k = 0; k < s.time_steps.size(); ++k) {
    if (k > 0) {
      EXPECT_LT(s.time_steps[k - 1], s.time_steps[k]);
    }
    const auto eigen = morphology::symmetric_eigen3(s.matrices[k]);
    ASSERT_TRUE(eigen);
    EXPECT_EQ(s.eigenvalues[k], eigen->values);
    EXPECT_EQ(s.eigenvectors[k], eigen->vectors);
  }
}

TEST(EvolvingQuadric, SingleVertexGivesOneZeroStep) {
  const auto s = evolving_quadric(tree_of({{1, -1, 3, 4, 5}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, std::vector<double>{0.0});
  EXPECT_EQ(s->matrices[0], morphology::zero_matrix());
  EXPECT_EQ(s->eigenvalues[0], (std::array<double, 3>{0, 0, 0}));
  const morphology::Vec3 x{1, 0, 0};
  EXPECT_EQ(s->eigenvectors[0], (std::array<morphology::Vec3, 3>{x, x, x}));
}

TEST(EvolvingQuadric, EmptyTreesGiveEmptySeries) {
  const auto empty = evolving_quadric(Dendrite{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->time_steps.empty());

  Dendrite no_distances = root_a_b_c();
  for (auto& v : no_distances.vertices) v.path_distance.reset();
  const auto s = evolving_quadric(no_distances);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->time_steps.empty());
  EXPECT_TRUE(s->matrices.empty());
}

// The root's child edges enter at step 0, steps 2 and 3 add nothing, step 5 adds a-c; only at step
// 5 have three vertices with a parent entered, so the output is that one step.
TEST(EvolvingQuadric, RootABCExampleOutputsOnlyStepFive) {
  const Dendrite tree = root_a_b_c();
  const auto s = evolving_quadric(tree);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->time_steps, std::vector<double>{5.0});
  EXPECT_EQ(s->matrices[0], sum({dq(tree, 2), dq(tree, 3), dq(tree, 4)}));
  EXPECT_EQ(s->matrices[0], tree.direction_quadric_sum);
  expect_series_consistent(*s);

  // A fourth vertex also at distance 5 changes nothing about where the output starts.
  const Dendrite four =
      tree_of({{1, -1, 0, 0, 0}, {2, 1, 2, 0, 0}, {3, 1, 0, 3, 0}, {4, 2, 2, 3, 0}, {5, 3, 0, 3, 2}});
  const auto s4 = evolving_quadric(four);
  ASSERT_TRUE(s4);
  EXPECT_EQ(s4->time_steps, std::vector<double>{5.0});
  EXPECT_EQ(s4->matrices[0], four.direction_quadric_sum);
}

TEST(EvolvingQuadric, FewerThanThreeNonRootVerticesOutputEveryStep) {
  const Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 2, 0, 0}, {3, 1, 0, 3, 0}});
  const auto s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0, 2, 3}));
  const Mat3 both = sum({dq(tree, 2), dq(tree, 3)});
  for (const Mat3& m : s->matrices) EXPECT_EQ(m, both);
  expect_series_consistent(*s);
}

TEST(EvolvingQuadric, StepsAreIdenticalBitPatterns) {
  Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 1, 0, 1, 0}});
  auto s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0, 1}));

  const double next = std::nextafter(1.0, 2.0);
  vertex(tree, 3).path_distance = next;
  s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0, 1, next}));
}

// Without an exact zero step the root's child edges wait for the later of their two ends.
TEST(EvolvingQuadric, RootAwayFromZeroGetsNoZeroStep) {
  Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 2, 0, 0}, {3, 1, 0, 3, 0}});
  vertex(tree, 1).path_distance = 0.5;
  const auto s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0.5, 2, 3}));
  EXPECT_EQ(s->matrices[0], morphology::zero_matrix());
  EXPECT_EQ(s->matrices[1], dq(tree, 2));
  EXPECT_EQ(s->matrices[2], sum({dq(tree, 2), dq(tree, 3)}));
}

TEST(EvolvingQuadric, EdgeToAVertexWithoutDistanceEntersOnlyFromTheRoot) {
  // root -> a (2) -> c; root -> b. b and c lose their distances.
  Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 2, 0, 0}, {3, 1, 0, 3, 0}, {4, 2, 2, 3, 0}});
  vertex(tree, 3).path_distance.reset();
  vertex(tree, 4).path_distance.reset();
  const auto s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0, 2}));
  EXPECT_EQ(s->matrices[0], sum({dq(tree, 2), dq(tree, 3)}));
  EXPECT_EQ(s->matrices[1], sum({dq(tree, 2), dq(tree, 3)}));
}

TEST(EvolvingQuadric, SecondQuadricsEnterOnceAndRootChildrenAtTheZeroStep) {
  Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 2, 0, 0}, {3, 2, 2, 3, 0}});
  const Mat3 qa{1, 0, 0, 0, 2, 0, 0, 0, 3};
  const Mat3 qc{0, 1, 0, 1, 0, 0, 0, 0, 7};
  vertex(tree, 2).second_quadric = qa;
  vertex(tree, 3).second_quadric = qc;
  const auto s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0, 2, 5}));
  EXPECT_EQ(s->matrices[0], sum({qa, dq(tree, 2)}));
  EXPECT_EQ(s->matrices[1], sum({qa, dq(tree, 2)}));
  EXPECT_EQ(s->matrices[2], sum({qa, dq(tree, 2), qc, dq(tree, 3)}));
}

TEST(EvolvingQuadric, NaNPathDistanceIsAStructureError) {
  Dendrite tree = root_a_b_c();
  vertex(tree, 3).path_distance = std::numeric_limits<double>::quiet_NaN();
  const auto s = evolving_quadric(tree);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, morphology::ErrorKind::Structure);
  EXPECT_EQ(s.error().display(), "Structure error: Vertex 3 has a path distance that is not a number");
}

TEST(EvolvingQuadric, AsymmetricRunningSumFailsWithoutPartialSeries) {
  Dendrite tree = root_a_b_c();
  vertex(tree, 4).second_quadric = Mat3{0, 1, 0, 0, 0, 0, 0, 0, 0};
  const auto s = evolving_quadric(tree);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, morphology::ErrorKind::Validation);
}

// A 200,000-vertex unbranched chain: each unit edge along x enters at its child's step, and the
// output starts at the third step after the root's.
TEST(EvolvingQuadric, LongChain) {
  constexpr std::int32_t n = 200'000;
  std::vector<morphology::Vertex> vertices(n);
  std::vector<morphology::Edge> edges;
  edges.reserve(n - 1);
  for (std::int32_t i = 0; i < n; ++i) {
    auto& v = vertices[i];
    v.id = static_cast<morphology::VertexId>(i + 1);
    v.position = morphology::make_point(i, 0, 0);
    v.path_distance = i;  // given up front: the chain is a tree builder's job, not this test's
    if (i > 0) {
      v.parent = v.id - 1;
      edges.push_back(segment_quadrics(v.id - 1, {i - 1.0, 0, 0}, v.id, {double(i), 0, 0}));
    }
    if (i + 1 < n) morphology::add_child(v, v.id + 1);
  }
  const Dendrite tree = morphology::assemble_dendrite(std::move(vertices), std::move(edges));
  const auto s = evolving_quadric(tree);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->time_steps.size(), static_cast<std::size_t>(n - 3));
  EXPECT_EQ(s->time_steps.front(), 3.0);
  EXPECT_EQ(s->matrices.front()[0], 3.0);
  EXPECT_EQ(s->time_steps.back(), n - 1.0);
  EXPECT_EQ(s->matrices.back(), (Mat3{n - 1.0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NEAR(s->eigenvalues.back()[0], n - 1.0, 1e-6);
}

// ---- along a path ----

// root 1 -> a 2 (distance 2) -> c 4 (5) -> e 5 (6) -> f 6 (7); root -> b 3 (3).
Dendrite chain_with_side_branch() {
  return tree_of({{1, -1, 0, 0, 0},
                  {2, 1, 2, 0, 0},
                  {3, 1, 0, 3, 0},
                  {4, 2, 2, 3, 0},
                  {5, 4, 3, 3, 0},
                  {6, 5, 3, 4, 0}});
}

TEST(EvolvingQuadricByPath, PathFromTheRootLeavesOtherRootChildrenOut) {
  const Dendrite tree = chain_with_side_branch();
  const auto path = ids({1, 2, 4});
  const auto s = evolving_quadric_by_path(tree.vertices, tree.edges, path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{0, 2, 5}));
  EXPECT_EQ(s->matrices[0], dq(tree, 2));
  EXPECT_EQ(s->matrices[1], dq(tree, 2));
  EXPECT_EQ(s->matrices[2], sum({dq(tree, 2), dq(tree, 4)}));
  expect_series_consistent(*s);
}

// Off the root: no zero step; the edge root-a does not take part although the root's distance is
// smaller; the output starts when the third path vertex enters.
TEST(EvolvingQuadricByPath, PathAwayFromTheRoot) {
  const Dendrite tree = chain_with_side_branch();
  const auto s = evolving_quadric_by_path(tree.vertices, tree.edges, ids({2, 4, 5, 6}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->time_steps, (std::vector<double>{6, 7}));
  EXPECT_EQ(s->matrices[0], sum({dq(tree, 4), dq(tree, 5)}));
  EXPECT_EQ(s->matrices[1], sum({dq(tree, 4), dq(tree, 5), dq(tree, 6)}));

  // Order and repeats of the ids do not matter.
  const auto shuffled = evolving_quadric_by_path(tree.vertices, tree.edges, ids({6, 2, 5, 4, 2, 6}));
  ASSERT_TRUE(shuffled);
  EXPECT_EQ(shuffled->time_steps, s->time_steps);
  EXPECT_EQ(shuffled->matrices, s->matrices);

  // Two vertices never reach the start count: every step is output.
  const auto two = evolving_quadric_by_path(tree.vertices, tree.edges, ids({2, 4}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->time_steps, (std::vector<double>{2, 5}));
  EXPECT_EQ(two->matrices[0], morphology::zero_matrix());
  EXPECT_EQ(two->matrices[1], dq(tree, 4));
}

TEST(EvolvingQuadricByPath, EmptyOrUnknownIdsAndNaN) {
  Dendrite tree = chain_with_side_branch();
  const auto none = evolving_quadric_by_path(tree.vertices, tree.edges, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->time_steps.empty());
  const auto unknown = evolving_quadric_by_path(tree.vertices, tree.edges, ids({40, 41}));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->time_steps.empty());

  // Only the path's own distances matter.
  vertex(tree, 3).path_distance = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(evolving_quadric_by_path(tree.vertices, tree.edges, ids({1, 2, 4})));
  const auto bad = evolving_quadric_by_path(tree.vertices, tree.edges, ids({1, 3}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, morphology::ErrorKind::Structure);
}

// On real reconstructions: a path holding every vertex is the whole tree, and once every vertex has
// entered the running sum holds every edge's direction quadric.
TEST(EvolvingQuadric, RealReconstructions) {
  for (const auto& file : testing::real_swc_files()) {
    SCOPED_TRACE(file.string());
    auto tree = morphology::load_swc_dendrite(file);
    if (!tree) continue;  // malformed on purpose: the reader's own tests cover those
    const auto whole = evolving_quadric(*tree);
    ASSERT_TRUE(whole) << whole.error().display();
    ASSERT_FALSE(whole->time_steps.empty());
    expect_series_consistent(*whole);
    const Mat3& last = whole->matrices.back();
    for (int i = 0; i < 9; ++i) {
      const double expected = tree->direction_quadric_sum[i];
      if (std::isfinite(expected)) {
        EXPECT_NEAR(last[i], expected, 1e-9 * (1 + std::abs(expected))) << i;
      }
    }

    std::vector<morphology::VertexId> all;
    for (const auto& v : tree->vertices) all.push_back(v.id);
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) != all.end())
      continue;  // repeated ids resolve differently
    const auto by_path = evolving_quadric_by_path(tree->vertices, tree->edges, all);
    ASSERT_TRUE(by_path);
    EXPECT_EQ(by_path->time_steps, whole->time_steps);
    EXPECT_EQ(by_path->matrices, whole->matrices);
  }
}

}  // namespace
}  // namespace selvane::analysis
