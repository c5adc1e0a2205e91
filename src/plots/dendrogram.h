#pragma once
// Dendrogram of one tree: nodes placed by depth (edges from the root) and by a horizontal position
// in which leaves are spaced 0, 1, 2, ... in visit order and every inner node sits at the mean of
// its children; with its SVG picture (800 x 600, margin 50) and its Newick text. Every walk is
// iterative, so a chain of any depth is laid out without deep recursion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::plots {

struct DendrogramNode {
  morphology::VertexId vertex_id = 0;
  std::uint64_t depth = 0;
  double x_position = 0;
  double y_position = 0;     // the depth as a double
  double path_distance = 0;  // 0 when the vertex has none
  bool is_terminal = false;
  bool is_branch_point = false;
  std::uint64_t n_descendants = 0;
};

struct DendrogramEdge {
  std::size_t source_idx = 0;
  std::size_t target_idx = 0;
  double length = 0;  // child's path distance minus the parent's
};

struct Dendrogram {
  std::vector<DendrogramNode> nodes;  // pre-order from the root, children in child-list order
  std::vector<DendrogramEdge> edges;  // the edge to a child follows every edge of its subtree
  std::uint64_t max_depth = 0;
  double max_path_distance = 0;  // never below 0
  std::uint64_t width = 0;       // number of terminal nodes
};

// Lays out the tree under the first parentless vertex in vertex order; an empty layout when every
// vertex has a parent. Child ids that name no vertex are skipped (they still count one descendant);
// a child that would close a cycle is skipped likewise.
Dendrogram dendrogram_layout(const morphology::Dendrite& tree);

// The picture on one line; coordinates with one decimal.
std::string dendrogram_svg(const Dendrogram& dendrogram);

// "(...,...):d" for inner nodes and "n<index>:d" for leaves, d the node's own path distance, ending
// in ";"; "();" without nodes.
std::string dendrogram_newick(const Dendrogram& dendrogram);

}  // namespace selvane::plots
