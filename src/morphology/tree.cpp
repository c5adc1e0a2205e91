#include "morphology/tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace selvane::morphology {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

double distance(const SharedPoint& a, const SharedPoint& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double dz = a.z - b.z;
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

void add_scaled_into(Mat3& sum, double weight, const Mat3& m) {
  for (int i = 0; i < 9; ++i) sum[i] += weight * m[i];
}


// A vertex's parent as a list position and the length of the link to it. kNone stands for both "no
// parent" and "parent not in the tree": either ends a chain.
struct Link {
  std::size_t parent = kNone;
  double length = 0;
};

// For parent links without a cycle: each vertex's link lengths summed from its own link up to its
// root, in that order (0 for a root). One depth-first pass keeps the lengths of the current root path
// in a contiguous array; the vertices found since the last leaf lie on that path at consecutive
// depths, and are summed together at the next leaf, kLanes at a time: lane j of a block starting at
// depth k adds path[k + j - 1 - t] at step t, a zero once its own chain is done. Each lane is its
// own sum in the order of a walk up from its vertex (0 + x and x + 0 are exact), so the result equals
// that walk's bit for bit, at a fraction of its memory traffic.
std::vector<double> chain_sums_depth_first(const std::vector<Link>& link) {
  // Sixteen lanes in eight two-wide vector sums: enough independent additions in flight to keep the
  // adder busy, and no more time per step than a single chain would take.
  constexpr std::size_t kLanes = 16;
  using Pair = double __attribute__((vector_size(16)));
  const std::size_t n = link.size();
  std::vector<std::size_t> first(n + 1, 0);
  for (const Link& l : link) {
    if (l.parent != kNone) ++first[l.parent + 1];
  }
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<std::size_t> children(first[n]);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (link[i].parent != kNone) children[fill[link[i].parent]++] = i;
    }
  }

  std::vector<double> sums(n, 0.0);
  // lengths[kLanes + d - 1]: the link length of the path's vertex at depth d (roots are at depth 0).
  // The first kLanes entries stay zero (what a finished lane adds); kLanes more past the deepest
  // vertex give the unused lanes of a block something to read.
  std::vector<double> lengths(4 * kLanes, 0.0);
  std::vector<std::size_t> on_path;  // the path's vertex at each depth
  struct Visit {
    std::size_t vertex, depth;
  };
  std::vector<Visit> stack;
  std::size_t pending_from = 0;  // depth of the first vertex not summed yet
  bool pending = false;

  auto sum_path = [&](std::size_t from, std::size_t to) {
    for (std::size_t k0 = std::max<std::size_t>(from, 1); k0 <= to; k0 += kLanes) {
      // Eight named sums, so that they stay in registers whatever the optimisation level.
      Pair a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
      const double* base = lengths.data() + kLanes + k0 - 1;
      const std::size_t steps = k0 + kLanes - 1;
      auto load = [](const double* p) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
      };
      for (std::size_t t = 0; t < steps; ++t) {
        const double* p = base - t;
        a0 += load(p);
        a1 += load(p + 2);
        a2 += load(p + 4);
        a3 += load(p + 6);
        a4 += load(p + 8);
        a5 += load(p + 10);
        a6 += load(p + 12);
        a7 += load(p + 14);
      }
      const Pair acc[kLanes / 2] = {a0, a1, a2, a3, a4, a5, a6, a7};
      for (std::size_t j = 0; j < kLanes && k0 + j <= to; ++j) sums[on_path[k0 + j]] = acc[j / 2][j % 2];
    }
  };

  for (std::size_t root = 0; root < n; ++root) {
    if (link[root].parent != kNone) continue;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      const Visit visit = stack.back();
      stack.pop_back();
      const std::size_t d = visit.depth;
      if (lengths.size() < d + 2 * kLanes + 1) lengths.resize(2 * (d + 2 * kLanes + 1), 0.0);
      if (d > 0) lengths[kLanes + d - 1] = link[visit.vertex].length;
      if (on_path.size() <= d) on_path.resize(d + 1);
      on_path[d] = visit.vertex;
      if (!pending) {
        pending_from = d;
        pending = true;
      }
      const std::size_t begin = first[visit.vertex], end = first[visit.vertex + 1];
      if (begin == end) {
        sum_path(pending_from, d);
        pending = false;
      } else {
        for (std::size_t c = end; c-- > begin;) stack.push_back({children[c], d + 1});
      }
    }
  }
  return sums;
}

// parent_of: each vertex's parent as a list position (n: none in the list); slot_of: the position
// whose id a vertex's distance is recorded under (its own unless the id repeats).
Dendrite assemble_linked(std::vector<Vertex> vertices, std::vector<Edge> edges,
                         const std::vector<std::size_t>& parent_of, const std::vector<std::size_t>& slot_of) {
  Dendrite tree;
  const std::size_t n = vertices.size();

  // Each vertex's parent with the length of the link to it, so the sums below touch no hash map and
  // take no square root.
  std::vector<Link> link(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (parent_of[i] != n) link[i] = {parent_of[i], distance(*vertices[i].position, *vertices[parent_of[i]].position)};
  }

  // Which parent chains run into a cycle: only their walks need the seen set. Parent links form a
  // functional graph, so one pass with an explicit path stack classifies every vertex.
  enum : std::uint8_t { kUnknown, kOnPath, kEndsFree, kReachesCycle };
  std::vector<std::uint8_t> chain(n, kUnknown);
  std::vector<std::size_t> path;
  bool acyclic = true;
  for (std::size_t start = 0; start < n; ++start) {
    if (chain[start] != kUnknown) continue;
    std::size_t c = start;
    while (c != kNone && chain[c] == kUnknown) {
      chain[c] = kOnPath;
      path.push_back(c);
      c = link[c].parent;
    }
    const std::uint8_t outcome = (c == kNone || chain[c] == kEndsFree) ? kEndsFree : kReachesCycle;
    if (outcome == kReachesCycle) acyclic = false;
    for (std::size_t p : path) chain[p] = outcome;
    path.clear();
  }

  std::vector<double> distance_of(n, 0.0);
  bool unique_ids = true;
  for (std::size_t i = 0; i < n && unique_ids; ++i) unique_ids = slot_of[i] == i;

  // Every distance is its vertex's own chain of link lengths, added from the vertex up to its root
  // (no reuse of ancestors' sums), which keeps each one the same sum, in the same order, whatever the
  // shape of the tree. A forest with unique ids is summed in one depth-first pass; a repeated id or a
  // cycle takes the walk below, which stops where a chain comes back to an id it has seen.
  std::vector<double> chain_sum;
  if (unique_ids && acyclic) chain_sum = chain_sums_depth_first(link);

  // The set of ids seen by one walk, kept as a stamp per resolved list position: every id a walk can
  // reach is in the index, so "seen id" and "seen index slot" coincide.
  std::vector<std::uint64_t> seen(chain_sum.empty() ? n : 0, 0);
  std::uint64_t walk = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const Vertex& v = vertices[i];
    double d = 0;
    if (v.path_distance) {
      d = *v.path_distance;
    } else if (!chain_sum.empty()) {
      d = chain_sum[i];
    } else if (v.parent) {
      const std::size_t own_slot = slot_of[i];
      if (own_slot == i && chain[i] == kEndsFree) {
        for (std::size_t c = i; link[c].parent != kNone; c = link[c].parent) d += link[c].length;
      } else {
        // A cycle, or an earlier vertex of a repeated id (its walk stops at the id's last vertex).
        ++walk;
        seen[own_slot] = walk;
        for (std::size_t c = i; link[c].parent != kNone; c = link[c].parent) {
          if (seen[link[c].parent] == walk) break;
          seen[link[c].parent] = walk;
          d += link[c].length;
        }
      }
    }
    distance_of[slot_of[i]] = d;
    if (v.node_quadric) add_scaled_into(tree.node_quadric_sum, d, *v.node_quadric);
    if (v.second_quadric) add_into(tree.second_quadric_sum, *v.second_quadric);
  }

  for (std::size_t i = 0; i < n; ++i) vertices[i].path_distance = distance_of[slot_of[i]];

  for (const Edge& e : edges) {
    if (e.complement_quadric) add_into(tree.complement_quadric_sum, *e.complement_quadric);
    if (e.direction_quadric) add_into(tree.direction_quadric_sum, *e.direction_quadric);
  }

  tree.vertices = std::move(vertices);
  tree.edges = std::move(edges);
  return tree;
}

}  // namespace

Dendrite assemble_dendrite(std::vector<Vertex> vertices, std::vector<Edge> edges) {
  const std::size_t n = vertices.size();

  // id -> list position; a repeated id resolves to its last vertex.
  std::unordered_map<VertexId, std::size_t, VertexIdHash> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index[vertices[i].id] = i;

  std::vector<std::size_t> parent_of(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!vertices[i].parent) continue;
    if (auto it = index.find(*vertices[i].parent); it != index.end()) parent_of[i] = it->second;
  }
  if (index.size() == n) return assemble_dendrite(std::move(vertices), std::move(edges), parent_of);

  // Distances are recorded per id, kept per resolved slot: a later vertex of an id replaces the value.
  std::vector<std::size_t> slot_of(n);
  for (std::size_t i = 0; i < n; ++i) slot_of[i] = index.find(vertices[i].id)->second;
  return assemble_linked(std::move(vertices), std::move(edges), parent_of, slot_of);
}

Dendrite assemble_dendrite(std::vector<Vertex> vertices, std::vector<Edge> edges,
                           const std::vector<std::size_t>& parent_of) {
  std::vector<std::size_t> slot_of(vertices.size());
  for (std::size_t i = 0; i < slot_of.size(); ++i) slot_of[i] = i;
  return assemble_linked(std::move(vertices), std::move(edges), parent_of, slot_of);
}

const PointRef& origin_point() {
  static const PointRef origin = make_point(0, 0, 0);
  return origin;
}

void add_child(Vertex& vertex, VertexId child) {
  if (!vertex.children) {
    vertex.children.emplace(1, child);
  } else if (std::find(vertex.children->begin(), vertex.children->end(), child) == vertex.children->end()) {
    vertex.children->push_back(child);
  }
  const std::size_t count = vertex.children->size();
  vertex.degree = static_cast<std::uint64_t>(count) + (vertex.parent ? 1 : 0);
  vertex.is_branch_point = count > 1;
}

void set_vertex_position(Vertex& vertex, double x, double y, double z) {
  vertex.position = make_point(x, y, z);
}

EdgeQuadrics edge_quadrics(const Vec3& p1, const Vec3& p2) {
  EdgeQuadrics q{};
  const Vec3 delta{p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double length = std::sqrt((delta[0] * delta[0] + delta[1] * delta[1]) + delta[2] * delta[2]);
  // L d d^T and L (I - d d^T) both tend to zero with L, so two samples at one point contribute
  // nothing rather than NaN, which would spread through every sum and eigenvalue of the tree.
  if (length == 0.0) return q;
  const Vec3 d{delta[0] / length, delta[1] / length, delta[2] / length};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double ldd = length * d[i] * d[j];
      q.direction[3 * i + j] = ldd;
      q.complement[3 * i + j] = (i == j ? length : 0.0) - ldd;
    }
  }
  return q;
}

}  // namespace selvane::morphology
