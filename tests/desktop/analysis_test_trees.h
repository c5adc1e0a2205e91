#pragma once
// Small hand-made trees for the analysis command tests: vertices given by id, parent and position,
// with edges from every parent that exists to its child. Parents that name no vertex and loops of
// parent links are kept as given, so malformed trees can be built too.
#include <optional>
#include <unordered_map>
#include <vector>

#include "analysis/segment_quadrics.h"
#include "morphology/tree.h"

namespace selvane::desktop::testing {

struct Node {
  int id;
  std::optional<int> parent;
  double x = 0, y = 0, z = 0;
};

inline morphology::Dendrite tree_of(const std::vector<Node>& nodes) {
  namespace m = selvane::morphology;
  std::vector<m::Vertex> vertices;
  std::unordered_map<int, std::size_t> index;
  for (const Node& n : nodes) {
    m::Vertex v;
    v.id = static_cast<m::VertexId>(n.id);
    if (n.parent) v.parent = static_cast<m::VertexId>(*n.parent);
    v.position = m::make_point(n.x, n.y, n.z);
    if (v.parent) {
      v.degree = 1;
      v.is_branch_point = false;
    }
    index[n.id] = vertices.size();
    vertices.push_back(std::move(v));
  }
  std::vector<m::Edge> edges;
  for (const Node& n : nodes) {
    if (!n.parent) continue;
    const auto p = index.find(*n.parent);
    if (p == index.end()) continue;
    m::add_child(vertices[p->second], static_cast<m::VertexId>(n.id));
    const m::Vertex& pv = vertices[p->second];
    edges.push_back(analysis::segment_quadrics(pv.id, {pv.x(), pv.y(), pv.z()}, static_cast<m::VertexId>(n.id),
                                               {n.x, n.y, n.z}));
  }
  return m::assemble_dendrite(std::move(vertices), std::move(edges));
}

// A straight chain of `n` vertices (ids 1..n) along x, `step` apart, rooted at id 1.
inline morphology::Dendrite chain(int n, double step) {
  std::vector<Node> nodes;
  for (int k = 1; k <= n; ++k) {
    nodes.push_back({k, k == 1 ? std::nullopt : std::optional<int>(k - 1), (k - 1) * step, 0, 0});
  }
  return tree_of(nodes);
}

}  // namespace selvane::desktop::testing
