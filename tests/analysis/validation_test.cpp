/*
 * Tests the disjoint-set helpers, the component count and the validation records. The union-find
 * tests call uf_find and uf_union on raw parent and rank arrays. They check union by rank, path
 * compression, and the exact error texts for out-of-range indices and for chains with no
 * representative. The component tests count the pieces of small built trees and of real files,
 * including edges and parent ids that name no vertex.
 */
#include "analysis/validation.h"

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "small_trees.h"
#include "swc_oracle.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using testing::make_tree;
using testing::vid;

// A parent array in which each element is its own representative, the starting state for
// union-find.
std::vector<std::uint64_t> identity(std::size_t n) {
  std::vector<std::uint64_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  return p;
}

TEST(UnionFind, TieHangsTheSecondUnderTheFirst) {
  auto parent = identity(4);
  std::vector<std::uint64_t> rank(4, 0);
  ASSERT_TRUE(uf_union(parent, rank, 2, 3));
  // Both ranks are 0, so 3 goes under the first argument 2, and 2's rank rises to 1.
  EXPECT_EQ(parent[3], 2u);
  EXPECT_EQ(rank[2], 1u);
  // Lower rank goes under higher rank, whichever argument it is.
  ASSERT_TRUE(uf_union(parent, rank, 0, 3));
  // 0 has rank 0 and 3's representative 2 has rank 1, so 0 goes under 2 even though 0 was the
  // first argument, and rank 2 stays 1.
  EXPECT_EQ(parent[0], 2u);
  EXPECT_EQ(rank[2], 1u);
  ASSERT_TRUE(uf_union(parent, rank, 1, 1));  // same set: nothing changes
  EXPECT_EQ(parent[1], 1u);
  EXPECT_EQ(*uf_find(parent, 0), 2u);
}

TEST(UnionFind, FindCompressesThePath) {
  std::vector<std::uint64_t> parent{0, 0, 1, 2, 3};  // a chain 4 -> 3 -> 2 -> 1 -> 0
  EXPECT_EQ(*uf_find(parent, 4), 0u);
  // One find from 4 points every element on the chain straight at root 0.
  EXPECT_EQ(parent, (std::vector<std::uint64_t>{0, 0, 0, 0, 0}));
}

TEST(UnionFind, BadIndicesAndCorruptArraysAreErrors) {
  auto parent = identity(3);
  std::vector<std::uint64_t> rank(3, 0);
  const auto far = uf_find(parent, 3);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, morphology::ErrorKind::Validation);
  EXPECT_EQ(far.error().message, "Disjoint-set index 3 is out of range for 3 elements");
  EXPECT_FALSE(uf_union(parent, rank, 0, 7));

  std::vector<std::uint64_t> short_rank(1, 0);
  // The rank array is checked against the index too: with one rank entry, index 1 is already out
  // of range even though parent has three entries.
  const auto r = uf_union(parent, short_rank, 1, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Disjoint-set index 1 is out of range for 1 elements");

  std::vector<std::uint64_t> outside{0, 9};
  // A stored parent outside the array is reported by that stored value, 9, not by the index asked
  // for.
  EXPECT_EQ(uf_find(outside, 1).error().message, "Disjoint-set index 9 is out of range for 2 elements");

  std::vector<std::uint64_t> loop{1, 2, 0};
  const auto l = uf_find(loop, 0);
  ASSERT_FALSE(l);
  // The chain 0 -> 1 -> 2 -> 0 never reaches an element that is its own parent, so find returns an
  // error instead of looping.
  EXPECT_EQ(l.error().message, "Disjoint-set chain from 0 does not reach a representative");
}

TEST(ConnectedComponents, CountsPieces) {
  const struct {
    const char* name;
    std::vector<testing::Node> nodes;
    std::uint64_t pieces;
  } cases[] = {
      {"empty", {}, 0},
      {"one vertex", {{1, -1}}, 1},
      {"well-formed", {{1, -1}, {2, 1}, {3, 2}, {4, 2}}, 1},
      {"two roots", {{1, -1}, {2, 1}, {10, -1}, {11, 10}}, 2},
      // The parent id names no vertex: no edge, and the vertex is a piece of its own.
      {"missing parent", {{1, -1}, {2, 1}, {3, 77}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(count_connected_components(make_tree(c.nodes)), c.pieces) << c.name;
}

TEST(ConnectedComponents, EdgeToNoVertexIsPassedOver) {
  Dendrite tree = make_tree({{1, -1}, {2, 1}});
  morphology::Edge stray;
  stray.vertex1 = vid(2);
  stray.vertex2 = vid(500);
  tree.edges.push_back(stray);
  // The stray edge names vertex 500, which is not in the tree. It is skipped, and vertices 1 and 2
  // stay one piece.
  EXPECT_EQ(count_connected_components(tree), 1u);
}

// Vertices 1, the later 2 and 3 form one piece, and the earlier 2 forms another, which gives 2.
TEST(ConnectedComponents, EarlierVertexOfARepeatedIdIsAPieceOfItsOwn) {
  // Two vertices with id 2: every join of id 2 lands on the later one.
  EXPECT_EQ(count_connected_components(make_tree({{1, -1}, {2, 1}, {2, 1}, {3, 2}})), 2u);
}

TEST(ValidationRecords, SeverityNamesAndConnectivityIssue) {
  EXPECT_EQ(severity_name(ValidationSeverity::Info), "Info");
  EXPECT_EQ(severity_name(ValidationSeverity::Warning), "Warning");
  EXPECT_EQ(severity_name(ValidationSeverity::Error), "Error");
  EXPECT_EQ(severity_name(ValidationSeverity::Critical), "Critical");

  // A single piece produces no issue; any count above one is reported.
  EXPECT_FALSE(connectivity_issue(1).has_value());
  const auto issue = connectivity_issue(3);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->category, "connectivity");
  EXPECT_EQ(issue->severity, ValidationSeverity::Error);
  EXPECT_EQ(issue->message, "Dendrite has 3 disconnected components");
  EXPECT_FALSE(issue->location.has_value());
}

TEST(ValidationRecords, ReportCountsErrorsAndWarnings) {
  ValidationReportData report;
  EXPECT_TRUE(report.is_valid());
  report.issues.push_back({"coordinates", ValidationSeverity::Warning, "w", {}, std::nullopt});
  report.issues.push_back({"duplicates", ValidationSeverity::Info, "i", {}, std::nullopt});
  // Warnings and infos leave the report valid. Only Error and Critical issues make it invalid, and
  // n_errors counts both kinds.
  EXPECT_TRUE(report.is_valid());
  EXPECT_EQ(report.n_warnings(), 1u);
  report.issues.push_back({"x", ValidationSeverity::Critical, "c", {}, std::nullopt});
  report.issues.push_back({"y", ValidationSeverity::Error, "e", {}, std::nullopt});
  EXPECT_FALSE(report.is_valid());
  EXPECT_EQ(report.n_errors(), 2u);
}

TEST(ConnectedComponents, RealFiles) {
  const struct {
    const char* file;
    std::uint64_t pieces;
  } cases[] = {{"neurom/Neuron.swc", 1},
               {"neurom/Neuron_disconnected_components.swc", 5},
               {"tmd/C010398B-P2.CNG.swc", 1},
               {"morphio/nrn_ordering.swc", 1}};
  for (const auto& c : cases) {
    const auto tree = morphology::load_swc_dendrite(testing::data_path(c.file));
    ASSERT_TRUE(tree.has_value()) << c.file;
    // Neuron_disconnected_components.swc loads as one tree yet holds 5 pieces, so the count comes
    // from the edges, not from whether the load succeeded.
    EXPECT_EQ(count_connected_components(*tree), c.pieces) << c.file;
  }
}

}  // namespace
}  // namespace selvane::analysis
