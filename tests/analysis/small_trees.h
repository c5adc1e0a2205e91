#pragma once
// Small trees for the analysis tests, built the way the SWC builder builds them: vertices in list
// order, an edge (with its quadrics) per vertex whose parent is in the list, children added in list
// order to the last vertex of the parent's id, then assemble_dendrite. A parent id that names no
// vertex is kept on the vertex without an edge, which the SWC builder would refuse: the analyses
// must still cope with such trees from other builders.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis::testing {

struct Node {
  std::int32_t id;
  std::int32_t parent;  // -1: none
  double x = 0, y = 0, z = 0;
};

inline morphology::VertexId vid(std::int32_t id) { return morphology::vertex_id_from_swc(id); }

inline morphology::Dendrite make_tree(const std::vector<Node>& nodes) {
  using namespace morphology;
  std::vector<Vertex> vertices;
  std::unordered_map<VertexId, std::size_t, VertexIdHash> index;
  for (const Node& n : nodes) {
    Vertex v;
    v.id = vid(n.id);
    v.position = make_point(n.x, n.y, n.z);
    if (n.parent != -1) {
      v.parent = vid(n.parent);
      v.degree = 1;
      v.is_branch_point = false;
    }
    index[v.id] = vertices.size();
    vertices.push_back(std::move(v));
  }
  std::vector<Edge> edges;
  for (const Node& n : nodes) {
    if (n.parent == -1) continue;
    const auto p = index.find(vid(n.parent));
    if (p == index.end()) continue;
    const Vertex& parent = vertices[p->second];
    Edge e;
    e.vertex1 = parent.id;
    e.vertex2 = vid(n.id);
    e.position1 = {parent.x(), parent.y(), parent.z()};
    e.position2 = {n.x, n.y, n.z};
    const EdgeQuadrics q = edge_quadrics(e.position1, e.position2);
    e.complement_quadric = q.complement;
    e.direction_quadric = q.direction;
    edges.push_back(e);
  }
  for (const Node& n : nodes) {
    if (n.parent == -1) continue;
    if (const auto p = index.find(vid(n.parent)); p != index.end()) add_child(vertices[p->second], vid(n.id));
  }
  return assemble_dendrite(std::move(vertices), std::move(edges));
}

}  // namespace selvane::analysis::testing
