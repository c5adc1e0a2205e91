/*
 * Tests extract_subtree on trees made by parse_swc_text and then build_dendrite. The start vertex
 * comes first and loses its parent, and its descendants follow. Edges run only between kept
 * vertices, and path distances stay those of the whole tree. A missing id gives no result. Cycles
 * in the parent links still end the walk, and duplicated ids keep every copy.
 */
#include "morphology/subtree.h"

#include <gtest/gtest.h>

#include "morphology/swc.h"

namespace selvane::morphology {
namespace {

// 1 - 2 - 3 (branch point) with children 4 and 5, each with one child 6 and 7.
Dendrite branching_tree() {
  // Both results are dereferenced without a check, so this text must parse and every parent it
  // names must be present.
  return *build_dendrite(
      *parse_swc_text("1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n"
                      "5 3 2 1 0 1 3\n6 3 4 0 0 1 4\n7 3 2 2 0 1 5\n"));
}

// Keeps the stored order, so each comparison below checks order as well as membership.
std::vector<VertexId> ids(const Dendrite& tree) {
  std::vector<VertexId> out;
  for (const Vertex& v : tree.vertices) out.push_back(v.id);
  return out;
}

TEST(ExtractSubtree, BranchPointLeafRootAndMissing) {
  const Dendrite tree = branching_tree();
  EXPECT_FALSE(extract_subtree(tree, 99).has_value());

  auto branch = extract_subtree(tree, 3);
  ASSERT_TRUE(branch.has_value());
  EXPECT_EQ(ids(*branch), (std::vector<VertexId>{3, 4, 5, 6, 7}));
  EXPECT_EQ(branch->edges.size(), 4u);  // the edge 2 -> 3 is left out
  EXPECT_FALSE(branch->vertices[0].parent.has_value());
  EXPECT_EQ(branch->vertices[0].degree, 2u);
  EXPECT_EQ(branch->vertices[0].is_branch_point, true);
  // Sample 3 lies at (2, 0, 0), two unit steps from the root along x, and it is not reset to 0.
  EXPECT_EQ(branch->vertices[0].path_distance, 2.0);  // distances stay those of the whole tree
  // Index 3 is sample 6: the path 1-2-3-4-6 is four unit steps along x.
  EXPECT_EQ(branch->vertices[3].path_distance, 4.0);
  // The four kept edges (3-4, 4-6 along x and 3-5, 5-7 along y) each have length 1, and their xx
  // and yy entries add up to 4.
  EXPECT_NEAR(branch->direction_quadric_sum[0] + branch->direction_quadric_sum[4], 4.0, 1e-15);

  auto leaf = extract_subtree(tree, 7);
  ASSERT_TRUE(leaf.has_value());
  EXPECT_EQ(ids(*leaf), (std::vector<VertexId>{7}));
  EXPECT_EQ(leaf->vertices[0].degree, 0u);
  EXPECT_EQ(leaf->vertices[0].is_branch_point, false);
  EXPECT_TRUE(leaf->edges.empty());

  auto root = extract_subtree(tree, 1);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->vertices.size(), 7u);
  // Starting at the root keeps all seven samples; the root has only child 2 and no parent, so its
  // degree is 1.
  EXPECT_EQ(root->vertices[0].degree, 1u);
}

TEST(ExtractSubtree, CyclesEndAndDuplicatesLoseTheirParent) {
  // 2 and 3 name each other; 4 names itself. Both walks must end.
  const Dendrite cyclic =
      *build_dendrite(*parse_swc_text("1 1 0 0 0 1 -1\n2 3 1 0 0 1 3\n3 3 2 0 0 1 2\n4 3 5 0 0 1 4\n"));
  auto loop = extract_subtree(cyclic, 2);
  ASSERT_TRUE(loop.has_value());
  // Each vertex of the 2-3 loop appears once, so the walk does not revisit it.
  EXPECT_EQ(ids(*loop), (std::vector<VertexId>{2, 3}));
  auto self = extract_subtree(cyclic, 4);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(ids(*self), (std::vector<VertexId>{4}));

  const Dendrite duplicated =
      *build_dendrite(*parse_swc_text("1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n2 3 0 1 0 1 1\n3 3 0 2 0 1 2\n"));
  auto both = extract_subtree(duplicated, 2);
  ASSERT_TRUE(both.has_value());
  // Both copies of 2 are kept, followed by 3.
  EXPECT_EQ(ids(*both), (std::vector<VertexId>{2, 2, 3}));
  EXPECT_FALSE(both->vertices[0].parent.has_value());
  EXPECT_FALSE(both->vertices[1].parent.has_value());
}

}  // namespace
}  // namespace selvane::morphology
