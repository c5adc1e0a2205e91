/*
 * Copies the part of a tree reachable from one vertex through children lists. An id-to-position
 * map drives a breadth-first walk that collects ids. Vertices and edges are then kept in their
 * original order when their ids are in that set, and the result is passed to assemble_dendrite.
 */
#include "morphology/subtree.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace selvane::morphology {

std::optional<Dendrite> extract_subtree(const Dendrite& tree, VertexId id) {
  const auto& all = tree.vertices;
  if (std::none_of(all.begin(), all.end(), [&](const Vertex& v) { return v.id == id; })) return std::nullopt;

  std::unordered_map<VertexId, std::size_t, VertexIdHash> index;
  index.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) index[all[i].id] = i;

  // Breadth first. An id is queued at most once, so children lists that form a cycle (a sample that
  // names itself or a descendant as parent) still end the walk.
  std::unordered_set<VertexId, VertexIdHash> collected;
  std::deque<VertexId> queue{id};
  collected.insert(id);
  while (!queue.empty()) {
    const VertexId current = queue.front();
    queue.pop_front();
    auto it = index.find(current);
    // Ids with no vertex, or whose vertex has no children list, add nothing to the walk.
    if (it == index.end() || !all[it->second].children) continue;
    for (VertexId child : *all[it->second].children) {
      if (collected.insert(child).second) queue.push_back(child);
    }
  }

  std::vector<Vertex> vertices;
  for (const Vertex& v : all) {
    if (!collected.contains(v.id)) continue;
    Vertex copy = v;
    // Each copy carrying the chosen id becomes a root, so its degree counts children only. For
    // example, two children give degree 2 and make it a branch point.
    if (copy.id == id) {
      const std::size_t children = copy.children ? copy.children->size() : 0;
      copy.parent.reset();
      copy.degree = static_cast<std::uint64_t>(children);
      copy.is_branch_point = children > 1;
    }
    vertices.push_back(std::move(copy));
  }
  std::vector<Edge> edges;
  for (const Edge& e : tree.edges) {
    // An edge needs both ends collected, so the edge up to the chosen vertex's parent drops out
    // unless that parent is itself reached below it.
    if (collected.contains(e.vertex1) && collected.contains(e.vertex2)) edges.push_back(e);
  }
  return assemble_dendrite(std::move(vertices), std::move(edges));
}

}  // namespace selvane::morphology
