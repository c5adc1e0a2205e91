/*
 * Tests laying out a dendrite tree as a dendrogram and printing it as Newick text and SVG. Layout
 * starts at the first parentless vertex and numbers nodes in depth-first preorder, following each
 * child list in order. An edge is appended only when its child's subtree is finished, so the
 * deepest edges come first. SVG output is compared byte for byte with golden files.
 */
#include "plots/dendrogram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace selvane::plots {
namespace {

using morphology::Dendrite;
using morphology::Vertex;
using morphology::VertexId;

// A vertex with its links as a tree builder leaves them: a child list exists once a child was added.
struct Spec {
  VertexId id;
  std::optional<VertexId> parent;
  std::optional<double> distance;
  std::vector<VertexId> children;
};

// Builds vertices directly, without a tree builder, so tests can set up inconsistent links such as
// cycles, unknown child ids or several roots.
Dendrite tree_of(const std::vector<Spec>& specs) {
  Dendrite d;
  for (const Spec& s : specs) {
    Vertex v;
    v.id = s.id;
    v.parent = s.parent;
    v.path_distance = s.distance;
    // A child list is stored only when non-empty, so leaves carry none, and a vertex counts as a
    // branch point only with two or more children.
    if (!s.children.empty()) v.children = s.children;
    v.is_branch_point = s.children.size() > 1;
    d.vertices.push_back(v);
  }
  return d;
}

// Golden files are located through SELVANE_SOURCE_DIR, so the test does not depend on the working
// directory.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(SELVANE_SOURCE_DIR) + "/tests/plots/golden/" + name);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// r (0) with a leaf a (5) and b (3); b with leaves c (7) and d (8). Vertex order differs from the
// visit order on purpose.
Dendrite example_tree() {
  // Each entry is {id, parent, path distance, children}.
  return tree_of({{40, 30, 7, {}},
                  {10, std::nullopt, 0, {20, 30}},
                  {30, 10, 3, {40, 50}},
                  {20, 10, 5, {}},
                  {50, 30, 8, {}}});
}

TEST(Dendrogram, ExampleTreeLayoutSvgAndNewick) {
  const Dendrogram d = dendrogram_layout(example_tree());
  ASSERT_EQ(d.nodes.size(), 5u);
  const VertexId order[] = {10, 20, 30, 40, 50};
  // Leaves take consecutive x values in visit order (a 0, c 1, d 2). An inner node sits midway
  // between its children: b = (1 + 2) / 2 = 1.5 and r = (0 + 1.5) / 2 = 0.75.
  const double x[] = {0.75, 0, 1.5, 1, 2};
  const std::uint64_t depth[] = {0, 1, 1, 2, 2};
  // The count covers every node below, inner ones too: r has 4.
  const std::uint64_t below[] = {4, 0, 2, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.nodes[i].vertex_id, order[i]) << i;
    EXPECT_EQ(d.nodes[i].x_position, x[i]) << i;
    EXPECT_EQ(d.nodes[i].depth, depth[i]) << i;
    EXPECT_EQ(d.nodes[i].y_position, static_cast<double>(depth[i]));
    EXPECT_EQ(d.nodes[i].n_descendants, below[i]) << i;
  }
  ASSERT_EQ(d.edges.size(), 4u);
  const std::size_t edges[4][2] = {{0, 1}, {2, 3}, {2, 4}, {0, 2}};
  // Each length is the child's path distance minus its parent's: a 5 - 0, c 7 - 3, d 8 - 3, b 3 -
  // 0.
  const double lengths[] = {5, 4, 5, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.edges[i].source_idx, edges[i][0]);
    EXPECT_EQ(d.edges[i].target_idx, edges[i][1]);
    EXPECT_EQ(d.edges[i].length, lengths[i]);
  }
  // Width is the leaf count, and max_path_distance is the largest vertex distance, 8.
  EXPECT_EQ(d.width, 3u);
  EXPECT_EQ(d.max_depth, 2u);
  EXPECT_EQ(d.max_path_distance, 8);
  // Newick labels only leaves, as n plus the node index, and gives each node its own path distance
  // (n3:7, not the edge length 4).
  EXPECT_EQ(dendrogram_newick(d), "(n1:5,(n3:7,n4:8):3):0;");
  EXPECT_EQ(dendrogram_svg(d), golden("example_tree.svg"));
}

TEST(Dendrogram, SmallAndDegenerateTrees) {
  const Dendrogram chain =
      dendrogram_layout(tree_of({{1, std::nullopt, 0, {2}}, {2, 1, 2, {3}}, {3, 2, 5, {}}}));
  // Every node in a chain has one child, so the midpoint rule keeps them all at the single leaf's
  // x of 0.
  for (const auto& n : chain.nodes) EXPECT_EQ(n.x_position, 0);
  EXPECT_EQ(chain.width, 1u);
  EXPECT_EQ(chain.max_depth, 2u);
  EXPECT_EQ(dendrogram_newick(chain), "((n2:5):2):0;");
  EXPECT_EQ(dendrogram_svg(chain), golden("chain.svg"));

  // An absent path distance still lays out a lone terminal node, printed in Newick without
  // parentheses and drawn at the SVG point (50, 50).
  const Dendrogram single = dendrogram_layout(tree_of({{7, std::nullopt, std::nullopt, {}}}));
  ASSERT_EQ(single.nodes.size(), 1u);
  EXPECT_TRUE(single.nodes[0].is_terminal);
  EXPECT_EQ(single.width, 1u);
  EXPECT_EQ(dendrogram_newick(single), "n0:0;");
  EXPECT_NE(dendrogram_svg(single).find(R"(<circle cx="50.0" cy="50.0" r="3" fill="blue"/>)"),
            std::string::npos);

  // No parentless vertex: nothing laid out, only the frame of the picture.
  const Dendrogram rootless = dendrogram_layout(tree_of({{1, 2, 1, {2}}, {2, 1, 2, {1}}}));
  // With no parentless vertex the layout is empty, so max_path_distance falls to 0.
  EXPECT_TRUE(rootless.nodes.empty());
  EXPECT_EQ(rootless.max_path_distance, 0);
  EXPECT_EQ(dendrogram_newick(rootless), "();");
  EXPECT_EQ(dendrogram_svg(rootless).find("<path"), std::string::npos);
  EXPECT_EQ(dendrogram_svg(rootless).find("<circle cx=\"5"), std::string::npos);

  // Only the first root's tree; an unknown child id adds no node but counts one descendant; an
  // absent path distance counts 0.
  const Dendrogram two = dendrogram_layout(tree_of({{1, std::nullopt, std::nullopt, {2, 99}},
                                                    {2, 1, std::nullopt, {}},
                                                    {5, std::nullopt, 0, {6}},
                                                    {6, 5, 1, {}}}));
  // The second root, 5, is ignored. Unknown id 99 adds to the root's count (2) but gets no x, so
  // the root's midpoint is its one laid-out child's 0. Absent distances print as 0.
  ASSERT_EQ(two.nodes.size(), 2u);
  EXPECT_EQ(two.nodes[0].n_descendants, 2u);
  EXPECT_EQ(two.nodes[0].x_position, 0);
  EXPECT_EQ(dendrogram_newick(two), "(n1:0):0;");
}

// A hundred thousand levels would exhaust the stack under naive recursion, so layout, Newick and
// SVG must all work iteratively here.
TEST(Dendrogram, HundredThousandDeepChainNeedsNoDeepRecursion) {
  constexpr VertexId kDepth = 100'000;
  Dendrite d;
  d.vertices.resize(kDepth);
  for (VertexId i = 0; i < kDepth; ++i) {
    Vertex& v = d.vertices[static_cast<std::size_t>(i)];
    v.id = i;
    if (i > 0) v.parent = i - 1;
    if (i + 1 < kDepth) v.children = std::vector<VertexId>{i + 1};
    v.path_distance = static_cast<double>(i);
  }
  const Dendrogram layout = dendrogram_layout(d);
  ASSERT_EQ(layout.nodes.size(), kDepth);
  EXPECT_EQ(layout.nodes[0].n_descendants, kDepth - 1);
  EXPECT_EQ(layout.max_depth, kDepth - 1);
  // The first edge joins the two deepest nodes, which confirms that edges are emitted as subtrees
  // finish.
  EXPECT_EQ(layout.edges.front().source_idx, kDepth - 2);
  const std::string newick = dendrogram_newick(layout);
  EXPECT_TRUE(newick.starts_with("(((")) << newick.substr(0, 10);
  // The string ends with node 1's path distance 1 and the root's 0.
  EXPECT_TRUE(newick.ends_with("):1):0;"));
  EXPECT_FALSE(dendrogram_svg(layout).empty());
}

}  // namespace
}  // namespace selvane::plots
