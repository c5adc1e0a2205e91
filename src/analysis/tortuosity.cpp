/*
 * Reports, for each childless vertex, the walk up parent links to the nearest vertex that has no
 * parent or is flagged as a branch point: its summed edge length, straight-line distance and their
 * ratio. Ids resolve to list positions through a map, and edge lengths are keyed by id pair. A
 * walk that meets an unknown id or loops back on itself gives no record.
 */
#include "analysis/tortuosity.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace selvane::analysis {
namespace {

using morphology::VertexId;

double distance(double ax, double ay, double az, double bx, double by, double bz) {
  const double dx = ax - bx;
  const double dy = ay - by;
  const double dz = az - bz;
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

struct IdPairHash {
  std::size_t operator()(const std::pair<VertexId, VertexId>& p) const noexcept {
    const morphology::VertexIdHash h;
    return h(p.first) ^ (h(p.second) * 0x9E3779B97F4A7C15ULL + 0x7F4A7C15ULL);
  }
};

}  // namespace

std::vector<BranchTortuosity> branch_tortuosity(const morphology::Dendrite& tree) {
  const auto& vertices = tree.vertices;

  // id -> list position; a repeated id resolves to its last vertex.
  std::unordered_map<VertexId, std::size_t, morphology::VertexIdHash> index;
  index.reserve(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) index[vertices[i].id] = i;

  std::unordered_map<std::pair<VertexId, VertexId>, double, IdPairHash> edge_length;
  edge_length.reserve(tree.edges.size() * 2);
  for (const morphology::Edge& e : tree.edges) {
    const double length = distance(e.position1[0], e.position1[1], e.position1[2], e.position2[0],
                                   e.position2[1], e.position2[2]);
    // Both orders are stored, so the (child, parent) lookup finds the edge whichever way round it
    // was given; a repeated pair keeps the last edge's length.
    edge_length[{e.vertex1, e.vertex2}] = length;
    edge_length[{e.vertex2, e.vertex1}] = length;
  }

  // Positions passed by the current walk, stamped with the walk's number: a walk that meets its own
  // stamp is going round a loop of parent links and is abandoned.
  std::vector<std::uint64_t> seen(vertices.size(), 0);
  // Zero-filled stamps never match, since the counter is incremented before each walk.
  std::uint64_t walk = 0;

  std::vector<BranchTortuosity> out;
  for (const morphology::Vertex& tip : vertices) {
    if (tip.children && !tip.children->empty()) continue;
    ++walk;
    VertexId current = tip.id;
    double path_length = 0;
    const morphology::Vertex* stop = nullptr;
    while (true) {
      const auto it = index.find(current);
      if (it == index.end()) break;
      if (seen[it->second] == walk) break;
      seen[it->second] = walk;
      const morphology::Vertex& v = vertices[it->second];
      // A missing branch flag counts as false; a parentless tip stops at once with length 0 and
      // tortuosity 1.
      if (!v.parent || v.is_branch_point.value_or(false)) {
        stop = &v;
        break;
      }
      // A vertex with no recorded edge to its parent adds nothing to the length but the walk
      // continues.
      if (const auto len = edge_length.find({current, *v.parent}); len != edge_length.end()) {
        path_length += len->second;
      }
      current = *v.parent;
    }
    if (!stop) continue;

    BranchTortuosity record;
    record.start_id = stop->id;
    record.end_id = tip.id;
    record.path_length = path_length;
    record.euclidean_distance = distance(tip.x(), tip.y(), tip.z(), stop->x(), stop->y(), stop->z());
    // Near-zero separation gives 1 instead of dividing; e.g. path 5 over distance 4 gives 1.25.
    record.tortuosity = record.euclidean_distance > 1e-10 ? path_length / record.euclidean_distance : 1.0;
    out.push_back(record);
  }
  return out;
}

}  // namespace selvane::analysis
