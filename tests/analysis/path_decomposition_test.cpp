#include "analysis/path_decomposition.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "analysis/segment_quadrics.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "swc_rows.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using morphology::Mat3;
using morphology::VertexId;
using testing::ids;
using testing::Row;
using testing::tree_of;
using testing::vertex;
using Lists = std::vector<std::vector<VertexId>>;

PathDecomposition decompose(const Dendrite& tree, const PathCriterion& criterion) {
  return decompose_paths(tree.vertices, tree.edges, criterion);
}

std::vector<std::vector<VertexId>> vertex_lists(const PathDecomposition& d) {
  std::vector<std::vector<VertexId>> out;
  for (const auto& p : d.paths) out.push_back(p.vertex_ids);
  return out;
}

std::vector<std::optional<std::uint64_t>> parents(const PathDecomposition& d) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const auto& p : d.paths) out.push_back(p.parent_path_index);
  return out;
}

double half_trace(const Mat3& m) { return (m[0] + m[4] + m[8]) / 2; }

const std::vector<std::pair<std::string, PathCriterion>>& all_criteria() {
  static const std::vector<std::pair<std::string, PathCriterion>> list{
      {"length", PathCriterion::length()},
      {"straightness", PathCriterion::straightness()},
      {"centrality", PathCriterion::centrality()},
      {"radius", PathCriterion::radius()},
      {"combined", PathCriterion::combined(0.25, 0.25, 0.25, 0.25)},
  };
  return list;
}

// A root with five two-edge branches, each the best under one criterion:
//   10-11 bent and short (first child), 20-21 the longest, 30-31 straight, 40-41 pointing along the
//   mean direction of all terminals, 50-51 thick.
Dendrite fan() {
  const double u = 5 / std::sqrt(2.0);
  return tree_of({{1, -1, 0, 0, 0},
                  {10, 1, -1, 0, 0},
                  {11, 10, -1, 0, -1},
                  {20, 1, 0, 0, 10},
                  {21, 20, 0, 10, 10},
                  {30, 1, 4, 0, 0},
                  {31, 30, 8, 0, 0},
                  {40, 1, 2, 0, 0},
                  {41, 40, u, -u, 0},
                  {50, 1, -1, -1.5, 0, 10},
                  {51, 50, 0, -3, 0, 10}});
}

// The same fan hung below a new root 100 at (-5, 0, 0), so the choice among the branches is made by
// the continuation step at vertex 1 rather than at the root.
Dendrite lifted_fan() {
  std::vector<Row> rows{{100, -1, -5, 0, 0}};
  const double u = 5 / std::sqrt(2.0);
  const std::vector<Row> fan_rows{{1, 100, 0, 0, 0},        {10, 1, -1, 0, 0},     {11, 10, -1, 0, -1},
                                  {20, 1, 0, 0, 10},        {21, 20, 0, 10, 10},   {30, 1, 4, 0, 0},
                                  {31, 30, 8, 0, 0},        {40, 1, 2, 0, 0},      {41, 40, u, -u, 0},
                                  {50, 1, -1, -1.5, 0, 10}, {51, 50, 0, -3, 0, 10}};
  rows.insert(rows.end(), fan_rows.begin(), fan_rows.end());
  return tree_of(rows);
}

TEST(PathDecomposition, NoRootNoPaths) {
  EXPECT_TRUE(decompose(Dendrite{}, PathCriterion::length()).paths.empty());
  Dendrite all_parented = tree_of({{1, 2, 0, 0, 0}, {2, 1, 1, 0, 0}});
  EXPECT_TRUE(decompose(all_parented, PathCriterion::centrality()).paths.empty());
}

TEST(PathDecomposition, RootWithoutChildrenIsOneMaximalPath) {
  const auto d = decompose(tree_of({{7, -1, 1, 2, 3}}), PathCriterion::combined(1, 2, 3, 4));
  ASSERT_EQ(d.paths.size(), 1u);
  EXPECT_EQ(d.paths[0].vertex_ids, ids({7}));
  EXPECT_EQ(d.paths[0].quadric_sum, morphology::zero_matrix());
  EXPECT_TRUE(d.paths[0].is_maximal);
  EXPECT_FALSE(d.paths[0].parent_path_index);
  EXPECT_EQ(d.criterion, PathCriterion::combined(1, 2, 3, 4));
}

TEST(PathDecomposition, OnlyTheFirstParentlessVertexIsDecomposed) {
  const Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {5, -1, 9, 9, 9}, {6, 5, 9, 9, 8}});
  const auto d = decompose(tree, PathCriterion::length());
  EXPECT_EQ(vertex_lists(d), (Lists{ids({1, 2})}));
}

TEST(PathDecomposition, UnbranchedTreeIsOneMaximalPathHoldingEveryEdge) {
  const Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 1, 2, 0}, {4, 3, 1, 2, 3}});
  for (const auto& [name, criterion] : all_criteria()) {
    SCOPED_TRACE(name);
    const auto d = decompose(tree, criterion);
    ASSERT_EQ(d.paths.size(), 1u);
    EXPECT_EQ(d.paths[0].vertex_ids, ids({1, 2, 3, 4}));
    EXPECT_TRUE(d.paths[0].is_maximal);
    EXPECT_EQ(d.paths[0].quadric_sum, tree.complement_quadric_sum);
  }
}

// The maximal path follows A; it passes X, whose other child W starts a child path, which in turn
// passes W's other child W2. Then the path into the root's other child B.
TEST(PathDecomposition, EmissionOrderIsDepthFirstPreOrder) {
  const Dendrite tree = tree_of({{1, -1, 0, 0, 0},
                                 {2, 1, 0, 1, 0},     // A
                                 {3, 2, 0, 2, 0},     // X
                                 {4, 3, 0, 10, 0},    // Y, the long way on
                                 {5, 3, 1, 2, 0},     // W
                                 {7, 5, 2, 2, 0},     // W2 (listed first among W's children)
                                 {6, 5, 1, 2, 5},     // W1, the longer one
                                 {8, 1, -1, 0, 0}});  // B
  const auto d = decompose(tree, PathCriterion::length());
  EXPECT_EQ(vertex_lists(d), (Lists{ids({1, 2, 3, 4}), ids({3, 5, 6}), ids({5, 7}), ids({1, 8})}));
  EXPECT_EQ(parents(d), (std::vector<std::optional<std::uint64_t>>{std::nullopt, 0, 1, 0}));
  EXPECT_EQ(d.paths[0].is_maximal, true);
  EXPECT_EQ(d.paths[1].is_maximal, false);
  // A child path's sum leaves out the edge that joins it to its branch vertex.
  EXPECT_DOUBLE_EQ(half_trace(d.paths[0].quadric_sum), 10);
  EXPECT_DOUBLE_EQ(half_trace(d.paths[1].quadric_sum), 5);
  EXPECT_EQ(d.paths[2].quadric_sum, morphology::zero_matrix());
  EXPECT_EQ(d.paths[3].quadric_sum, morphology::zero_matrix());
}

TEST(PathDecomposition, TiesKeepTheEarlierChild) {
  // Opposite terminals: the root's mean direction is zero, every alignment 0, so Centrality keeps the
  // terminal first in depth-first order.
  EXPECT_EQ(
      decompose(tree_of({{1, -1, 0, 0, 0}, {3, 1, -1, 0, 0}, {2, 1, 1, 0, 0}}), PathCriterion::centrality())
          .paths[0]
          .vertex_ids,
      ids({1, 3}));
  // At the root: two unit children.
  EXPECT_EQ(decompose(tree_of({{1, -1, 0, 0, 0}, {3, 1, -1, 0, 0}, {2, 1, 1, 0, 0}}), PathCriterion::length())
                .paths[0]
                .vertex_ids,
            ids({1, 3}));
  // At an inner branch point, in either listing order.
  EXPECT_EQ(decompose(tree_of({{1, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {3, 2, 1, 1, 0}, {4, 2, -1, 1, 0}}),
                      PathCriterion::length())
                .paths[0]
                .vertex_ids,
            ids({1, 2, 3}));
  EXPECT_EQ(decompose(tree_of({{1, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {4, 2, -1, 1, 0}, {3, 2, 1, 1, 0}}),
                      PathCriterion::length())
                .paths[0]
                .vertex_ids,
            ids({1, 2, 4}));
}

struct ChoiceCase {
  std::string name;
  PathCriterion criterion;
  std::vector<std::int32_t> maximal;  // without the root
};

// Each criterion, and Combined with one weight, chooses a different branch of the fan.
TEST(PathDecomposition, CriteriaDisagreeAtTheRoot) {
  const std::vector<ChoiceCase> cases{
      {"length", PathCriterion::length(), {20, 21}},
      {"straightness", PathCriterion::straightness(), {30, 31}},
      {"centrality", PathCriterion::centrality(), {40, 41}},
      {"radius", PathCriterion::radius(), {50, 51}},
      {"combined length", PathCriterion::combined(1, 0, 0, 0), {20, 21}},
      {"combined straightness", PathCriterion::combined(0, 1, 0, 0), {30, 31}},
      {"combined centrality", PathCriterion::combined(0, 0, 1, 0), {40, 41}},
      {"combined radius", PathCriterion::combined(0, 0, 0, 1), {50, 51}},
      {"combined zero weights", PathCriterion::combined(0, 0, 0, 0), {10, 11}},
  };
  const Dendrite tree = fan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = decompose(tree, c.criterion);
    ASSERT_EQ(d.paths.size(), 5u);
    EXPECT_EQ(d.paths[0].vertex_ids, ids({1, c.maximal[0], c.maximal[1]}));
    // The other branches follow in children order, each hanging from the maximal path.
    std::size_t next = 1;
    for (std::int32_t first : {10, 20, 30, 40, 50}) {
      if (first == c.maximal[0]) continue;
      EXPECT_EQ(d.paths[next].vertex_ids, ids({1, first, first + 1}));
      EXPECT_EQ(d.paths[next].parent_path_index, 0u);
      ++next;
    }
  }
}

// Below vertex 1 the continuation step chooses; under Centrality the root-level choice looks at
// every terminal from the root and ends at 31, although the mean direction seen from vertex 1 favours
// the branch into 40.
TEST(PathDecomposition, CriteriaDisagreeBelowTheRoot) {
  const std::vector<ChoiceCase> cases{
      {"length", PathCriterion::length(), {1, 20, 21}},
      {"straightness", PathCriterion::straightness(), {1, 30, 31}},
      {"centrality", PathCriterion::centrality(), {1, 30, 31}},
      {"radius", PathCriterion::radius(), {1, 50, 51}},
  };
  const Dendrite tree = lifted_fan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = decompose(tree, c.criterion);
    ASSERT_EQ(d.paths.size(), 5u);
    std::vector<std::int32_t> expected{100};
    expected.insert(expected.end(), c.maximal.begin(), c.maximal.end());
    std::vector<VertexId> expected_ids;
    for (auto id : expected) expected_ids.push_back(morphology::vertex_id_from_swc(id));
    EXPECT_EQ(d.paths[0].vertex_ids, expected_ids);
    for (std::size_t i = 1; i < d.paths.size(); ++i) {
      EXPECT_EQ(d.paths[i].vertex_ids.front(), 1u);
      EXPECT_EQ(d.paths[i].parent_path_index, 0u);
    }
  }
}

// With zero weights every score is 0, so each choice keeps the first child; the root's choice still
// runs towards the first child's terminal best aligned with the root's mean direction (4), where
// Length, tied at vertex 2, takes the first-listed terminal (3).
TEST(PathDecomposition, CombinedWithZeroWeightsFollowsTheFirstChildToItsBestAlignedTerminal) {
  const Dendrite tree =
      tree_of({{1, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {3, 2, -1, 2, 0}, {4, 2, 1, 2, 0}, {5, 1, 2, 0, 0}});
  const auto zero = decompose(tree, PathCriterion::combined(0, 0, 0, 0));
  EXPECT_EQ(vertex_lists(zero), (Lists{ids({1, 2, 4}), ids({2, 3}), ids({1, 5})}));
  const auto length = decompose(tree, PathCriterion::length());
  EXPECT_EQ(vertex_lists(length), (Lists{ids({1, 2, 3}), ids({2, 4}), ids({1, 5})}));
}

// Compartment trees carry no radii: every mean radius is 0 and no child is ever strictly better.
TEST(PathDecomposition, WithoutRadiiRadiusFollowsFirstChildren) {
  Dendrite lifted = lifted_fan();
  for (auto& v : lifted.vertices) v.radius.reset();
  EXPECT_EQ(decompose(lifted, PathCriterion::radius()).paths[0].vertex_ids, ids({100, 1, 10, 11}));
  Dendrite root_level = fan();
  for (auto& v : root_level.vertices) v.radius.reset();
  EXPECT_EQ(decompose(root_level, PathCriterion::radius()).paths[0].vertex_ids, ids({1, 10, 11}));
  EXPECT_EQ(decompose(root_level, PathCriterion::combined(0, 0, 0, 1)).paths[0].vertex_ids, ids({1, 10, 11}));
}

TEST(PathDecomposition, UndefinedStraightnessFollowsFirstChildren) {
  Dendrite tree = lifted_fan();
  for (auto& e : tree.edges) e.complement_quadric.reset();
  const auto d = decompose(tree, PathCriterion::straightness());
  EXPECT_EQ(d.paths[0].vertex_ids, ids({100, 1, 10, 11}));
  for (const auto& p : d.paths) EXPECT_EQ(p.quadric_sum, morphology::zero_matrix());
}

TEST(StraightnessScore, StraightBentAndUndefined) {
  const double max = std::numeric_limits<double>::max();
  // A straight run: complement eigenvalues 1 : 1 : 0.
  EXPECT_NEAR(straightness_score(*segment_quadrics(1, {0, 0, 0}, 2, {0, 0, 3}).complement_quadric), 0, 1e-7);
  // Two perpendicular unit edges: diag(1, 1, 2), normalised (1/2, 1/4, 1/4).
  const Mat3 bent{1, 0, 0, 0, 1, 0, 0, 0, 2};
  const double a = 0.5, b = 0.25, c = 0.25;
  const double n = std::sqrt(a * a + b * b + c * c);
  const double m = std::sqrt(a * b * a * b + a * c * a * c + b * c * b * c);
  const double expected =
      std::acos((0.5 * a + 0.5 * b) / (n * std::sqrt(0.5))) + std::acos(0.25 * a * b / (m * 0.25));
  EXPECT_NEAR(straightness_score(bent), expected, 1e-6);  // the closed-form solver near a double root
  EXPECT_GT(straightness_score(bent), 0.1);
  EXPECT_EQ(straightness_score(morphology::zero_matrix()), max);
  EXPECT_EQ(straightness_score(Mat3{1, 1, 0, 0, 1, 0, 0, 0, 1}), max);  // not symmetric
}

// Repeated ids can make parent links cyclic: 2 -> 3 -> 2 here. A vertex already on the walk from the
// root ends the path, under every criterion.
TEST(PathDecomposition, RepeatedIdCycleEnds) {
  const Dendrite cycle = tree_of({{1, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {3, 2, 0, 2, 0}, {2, 3, 0, 3, 0}});
  for (const auto& [name, criterion] : all_criteria()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vertex_lists(decompose(cycle, criterion)), (Lists{ids({1, 2, 3, 2})}));
  }

  // The cycle 2 -> 3 -> 2 beside a branch 2 -> 4 -> 5, so the cycle closes in the maximal path or in
  // a child path depending on the criterion.
  const Dendrite branched = tree_of({{1, -1, 0, 0, 0},
                                     {2, 1, 0, 1, 0},
                                     {3, 2, 0, 2, 0},
                                     {4, 2, 1, 1, 0},
                                     {2, 3, 0, 3, 0},
                                     {5, 4, 2, 1, 0}});
  EXPECT_EQ(vertex_lists(decompose(branched, PathCriterion::length())),
            (Lists{ids({1, 2, 4, 5}), ids({2, 3, 2})}));
  EXPECT_EQ(vertex_lists(decompose(branched, PathCriterion::straightness())),
            (Lists{ids({1, 2, 3, 2}), ids({2, 4, 5})}));
  for (const auto& [name, criterion] : all_criteria()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decompose(branched, criterion).paths.size(), 2u);
  }

  // A repeated root id: the first parentless vertex has no children of its own.
  const Dendrite root_repeat = tree_of({{1, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {1, 2, 0, 2, 0}});
  EXPECT_EQ(vertex_lists(decompose(root_repeat, PathCriterion::centrality())), (Lists{ids({1})}));
}

// Repeated ids can also give one id two parents. Stacked, such diamonds would make the routes through
// the tree, and a decomposition that copied the shared part into every route, grow as 2^levels; the
// shared vertex is followed on only from its first arrival.
TEST(PathDecomposition, RepeatedIdDiamondsStayLinear) {
  constexpr std::int32_t levels = 40;
  std::vector<Row> rows{{1, -1, 0, 0, 0}, {10, 1, 0, 1, 0}};
  for (std::int32_t i = 1; i <= levels; ++i) {
    const double y = 2.0 * i;
    rows.push_back({10 * i + 1, 10 * i, 1, y + 1, 0});
    rows.push_back({10 * i + 2, 10 * i, -1, y + 1, 0});
    rows.push_back({10 * (i + 1), 10 * i + 1, 0, y + 2, 0});
    rows.push_back({10 * (i + 1), 10 * i + 2, 0, y + 2, 0});
  }
  const Dendrite tree = tree_of(rows);
  for (const auto& [name, criterion] : all_criteria()) {
    SCOPED_TRACE(name);
    const auto d = decompose(tree, criterion);
    std::size_t listed = 0;
    for (const auto& p : d.paths) listed += p.vertex_ids.size();
    EXPECT_EQ(d.paths.size(), static_cast<std::size_t>(levels + 1));
    EXPECT_LE(listed, 2 * tree.vertices.size());
    EXPECT_EQ(d.paths[0].vertex_ids.back(), morphology::vertex_id_from_swc(10 * (levels + 1)));
  }
}

// A child that names no vertex is not followed; a missing edge counts as zero.
TEST(PathDecomposition, DanglingChildAndMissingEdge) {
  Dendrite tree = tree_of({{1, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {3, 2, 0, 2, 0}});
  vertex(tree, 2).children->insert(vertex(tree, 2).children->begin(), morphology::vertex_id_from_swc(99));
  tree.edges.erase(tree.edges.begin());  // the edge 1-2
  for (const auto& [name, criterion] : all_criteria()) {
    SCOPED_TRACE(name);
    const auto d = decompose(tree, criterion);
    EXPECT_EQ(vertex_lists(d), (Lists{ids({1, 2, 3})}));
    EXPECT_DOUBLE_EQ(half_trace(d.paths[0].quadric_sum), 1);
  }
}

// A 200,000-vertex unbranched chain is one path under every criterion; the walks use no call stack.
TEST(PathDecomposition, LongChain) {
  constexpr std::int32_t n = 200'000;
  std::vector<morphology::Vertex> vertices(n);
  std::vector<morphology::Edge> edges;
  edges.reserve(n - 1);
  for (std::int32_t i = 0; i < n; ++i) {
    auto& v = vertices[i];
    v.id = static_cast<VertexId>(i + 1);
    // A gentle zigzag, so the run is not perfectly straight.
    const double y = (i % 2) * 0.1;
    v.position = morphology::make_point(i, y, 0);
    v.radius = 1;
    if (i > 0) {
      v.parent = v.id - 1;
      const double py = ((i - 1) % 2) * 0.1;
      edges.push_back(segment_quadrics(v.id - 1, {i - 1.0, py, 0}, v.id, {double(i), y, 0}));
    }
    if (i + 1 < n) morphology::add_child(v, v.id + 1);
  }
  for (const auto& [name, criterion] : all_criteria()) {
    SCOPED_TRACE(name);
    const auto d = decompose_paths(vertices, edges, criterion);
    ASSERT_EQ(d.paths.size(), 1u);
    ASSERT_EQ(d.paths[0].vertex_ids.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(d.paths[0].vertex_ids.back(), static_cast<VertexId>(n));
    EXPECT_NEAR(half_trace(d.paths[0].quadric_sum), (n - 1) * std::sqrt(1.01), 1e-3);
  }
}

// Every real reconstruction with one root and distinct ids: the paths end at distinct terminals, one
// per terminal; consecutive vertices are parent and child; and the path sums together with the joining
// edges of the child paths make up the tree's complement sum.
TEST(PathDecomposition, RealReconstructions) {
  for (const auto& file : testing::real_swc_files()) {
    auto tree = morphology::load_swc_dendrite(file);
    if (!tree) continue;
    std::unordered_map<VertexId, const morphology::Vertex*, morphology::VertexIdHash> by_id;
    std::size_t roots = 0;
    for (const auto& v : tree->vertices) {
      by_id[v.id] = &v;
      roots += v.parent ? 0 : 1;
    }
    for (const auto& [name, criterion] : all_criteria()) {
      SCOPED_TRACE(file.string() + " " + name);
      const auto d = decompose(*tree, criterion);
      ASSERT_FALSE(d.paths.empty());
      if (roots != 1 || by_id.size() != tree->vertices.size()) continue;
      std::set<VertexId> ends;
      Mat3 total{};
      for (const auto& p : d.paths) {
        const auto& end = *by_id.at(p.vertex_ids.back());
        EXPECT_TRUE(!end.children || end.children->empty());
        ends.insert(p.vertex_ids.back());
        for (std::size_t i = 1; i < p.vertex_ids.size(); ++i) {
          ASSERT_EQ(by_id.at(p.vertex_ids[i])->parent, p.vertex_ids[i - 1]);
        }
        morphology::add_into(total, p.quadric_sum);
        if (!p.is_maximal) {
          for (const auto& e : tree->edges) {
            if (e.vertex1 == p.vertex_ids[0] && e.vertex2 == p.vertex_ids[1])
              morphology::add_into(total, *e.complement_quadric);
          }
        }
      }
      std::size_t terminals = 0;
      for (const auto& v : tree->vertices) terminals += (!v.children || v.children->empty()) ? 1 : 0;
      EXPECT_EQ(ends.size(), d.paths.size());
      EXPECT_EQ(ends.size(), terminals);
      for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(total[i], tree->complement_quadric_sum[i],
                    1e-9 * (1 + std::abs(tree->complement_quadric_sum[i])));
      }
    }
  }
}

}  // namespace
}  // namespace selvane::analysis
