/*
 * Computes L-measure style metrics of one tree from its vertex and edge lists, plus the walks the
 * header exports. lmeasure_metrics makes one pass over tree.vertices per metric and resolves child
 * ids through a VertexTable of pointers into tree.vertices, so the tree must stay unchanged while
 * the table is used. Branch orders from every parentless vertex go into one shared table, so an id
 * reached from two roots keeps the later walk's value. Subtree counts are memoised across calls in
 * one table, so later calls reuse earlier results.
 */
#include "analysis/lmeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

namespace selvane::analysis {
namespace {

using morphology::Vec3;
using morphology::Vertex;
using morphology::VertexId;

using IdSet = std::unordered_set<VertexId, morphology::VertexIdHash>;

double distance(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

Vec3 position_of(const Vertex& v) { return {v.x(), v.y(), v.z()}; }

// A null or empty children list both make the vertex a terminal.
bool has_children(const Vertex& v) { return v.children && !v.children->empty(); }

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Pre-order walk from `start` in children order, entering each id once. `child_value` gives a
// child's value from its parent's value and the parent's number of children.
template <typename ChildValue>
void walk_values(VertexId start, std::uint64_t value, const VertexTable& vertices, IdCountTable& out,
                 ChildValue child_value) {
  IdSet entered;
  std::vector<std::pair<VertexId, std::uint64_t>> stack{{start, value}};
  while (!stack.empty()) {
    const auto [id, v] = stack.back();
    stack.pop_back();
    // An id can be pushed twice before it is entered (listed under two parents, or a loop), so the
    // check on entry is still needed after the push-time check.
    if (!entered.insert(id).second) continue;
    out[id] = v;
    const auto it = vertices.find(id);
    // A child missing from the table, or without a children list, is recorded but not descended.
    if (it == vertices.end() || !it->second->children) continue;
    const auto& children = *it->second->children;
    // Worked once per parent, since all its children get the same value: for branch orders a
    // parent at 2 with three children gives each child 3, and with one child gives 2.
    const std::uint64_t next = child_value(v, children.size());
    // Pushed in reverse so the first child is entered first, as a recursive walk would.
    for (auto c = children.rbegin(); c != children.rend(); ++c) {
      if (!entered.contains(*c)) stack.emplace_back(*c, next);
    }
  }
}

// Floors a box coordinate into a signed 64-bit index, saturating; NaN gives 0.
std::int64_t box_index(double value) {
  const double f = std::floor(value);
  if (std::isnan(f)) return 0;
  // Floored values at or beyond plus or minus 2^63 cannot be converted to int64, so they saturate
  // instead.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

struct BoxKey {
  std::int64_t x, y, z;
  bool operator==(const BoxKey&) const = default;
};

struct BoxKeyHash {
  std::size_t operator()(const BoxKey& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(k.y) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.z) + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// Uses the bounding box's largest side as extent and six grids of size extent/2^k. The slope of
// log(box count) against log(size) is negated: a dense straight segment fills about 2^k boxes at
// level k, giving a dimension near 1.
double box_counting_dimension(const std::vector<Vertex>& vertices) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Vec3 lo{kMax, kMax, kMax};
  Vec3 hi{-kMax, -kMax, -kMax};
  for (const Vertex& v : vertices) {
    const Vec3 p = position_of(v);
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];  // NaN compares false and is passed over
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  const double extent = std::fmax(std::fmax(hi[0] - lo[0], hi[1] - lo[1]), hi[2] - lo[2]);
  // Catches a single vertex or coinciding vertices, and also the case with no finite coordinate,
  // where hi - lo overflows to minus infinity.
  if (extent < 1e-10) return 0;

  std::vector<double> xs, ys;
  std::unordered_set<BoxKey, BoxKeyHash> boxes;
  boxes.reserve(vertices.size());
  for (int k = 1; k <= 6; ++k) {
    const double size = extent / std::pow(2.0, k);
    boxes.clear();
    for (const Vertex& v : vertices) {
      boxes.insert({box_index((v.x() - lo[0]) / size), box_index((v.y() - lo[1]) / size),
                    box_index((v.z() - lo[2]) / size)});
    }
    if (!boxes.empty()) {
      xs.push_back(std::log(size));
      ys.push_back(std::log(static_cast<double>(boxes.size())));
    }
  }
  if (xs.size() <= 1) return 1;
  const double n = static_cast<double>(xs.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * ys[i];
  }
  const double d = n * sxx - sx * sx;
  // Written as a negated comparison so that a NaN determinant also returns 1.
  if (!(std::abs(d) >= 1e-10)) return 1;
  return -(n * sxy - sx * sy) / d;
}

// Angle at `origin` between the two children; (1,0,0) and (0,1,0) about the origin give cosine 0
// and so pi/2. The clamp keeps rounding from pushing acos out of its domain.
double pair_angle(const Vec3& origin, const Vec3& p, const Vec3& q) {
  const Vec3 a{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
  const Vec3 b{q[0] - origin[0], q[1] - origin[1], q[2] - origin[2]};
  const double na = std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]);
  const double nb = std::sqrt((b[0] * b[0] + b[1] * b[1]) + b[2] * b[2]);
  if (na < 1e-10 || nb < 1e-10) return 0;
  const double cosine = ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) / (na * nb);
  return std::acos(std::clamp(cosine, -1.0, 1.0));
}

}  // namespace

VertexTable make_vertex_table(const morphology::Dendrite& tree) {
  VertexTable table;
  table.reserve(tree.vertices.size());
  for (const Vertex& v : tree.vertices) table[v.id] = &v;
  return table;
}

void compute_branch_orders(VertexId start, std::uint64_t order, const VertexTable& vertices,
                           IdCountTable& orders) {
  // Only a vertex with more than one child raises the order, so a root at 0 with two children
  // gives each child order 1.
  walk_values(start, order, vertices, orders,
              [](std::uint64_t k, std::size_t n_children) { return n_children > 1 ? k + 1 : k; });
}

void compute_vertex_depths(VertexId start, std::uint64_t depth, const VertexTable& vertices,
                           IdCountTable& depths) {
  walk_values(start, depth, vertices, depths, [](std::uint64_t d, std::size_t) { return d + 1; });
}

std::uint64_t count_subtree_vertices(VertexId id, const VertexTable& vertices, IdCountTable& memo) {
  if (const auto m = memo.find(id); m != memo.end()) return m->second;

  struct Frame {
    VertexId id;
    const std::vector<VertexId>* children;  // null: missing from the table or no children list
    std::size_t next = 0;
    std::uint64_t count = 1;
  };
  const auto children_of = [&](VertexId v) -> const std::vector<VertexId>* {
    const auto it = vertices.find(v);
    return it == vertices.end() || !it->second->children ? nullptr : &*it->second->children;
  };

  IdSet open;  // ids whose count is being summed: meeting one again means a loop
  std::vector<Frame> stack{{id, children_of(id)}};
  open.insert(id);
  while (!stack.empty()) {
    Frame& top = stack.back();
    // A frame with no children list, or with all children seen, falls through to be finished.
    if (top.children && top.next < top.children->size()) {
      const VertexId child = (*top.children)[top.next++];
      if (const auto m = memo.find(child); m != memo.end()) {
        // A child counted earlier, in this call or a previous one, adds its stored size without
        // being walked again.
        top.count += m->second;
      } else if (!open.contains(child)) {
        open.insert(child);
        // push_back may reallocate the stack and leave `top` dangling, hence the immediate
        // continue.
        stack.push_back({child, children_of(child)});  // `top` is not used after this
      }
      continue;
    }
    // Copied before pop_back because `top` refers into the stack.
    const Frame done = top;
    stack.pop_back();
    memo[done.id] = done.count;
    open.erase(done.id);
    // The parent adds the finished size: a vertex with two leaf children totals 1 + 1 + 1 = 3.
    if (!stack.empty()) stack.back().count += done.count;
  }
  // The start frame is the last one popped, so its entry exists.
  return memo.at(id);
}

LMeasureMetrics lmeasure_metrics(const morphology::Dendrite& tree, const Vec3& centre) {
  LMeasureMetrics m;
  const auto& vertices = tree.vertices;
  if (vertices.empty()) return m;

  for (const Vertex& v : vertices) {
    // Counts every listed child id, including ids absent from the vertex list.
    if (!v.parent && v.children) m.n_stems += v.children->size();
    // Relies on the is_branch_point flag, not on the child count; a missing flag counts as false.
    if (v.is_branch_point.value_or(false)) ++m.n_bifurcations;
    if (!has_children(v)) ++m.n_terminals;
  }
  m.total_length = -0.0;
  for (const morphology::Edge& e : tree.edges) m.total_length += distance(e.position1, e.position2);

  const VertexTable table = make_vertex_table(tree);
  IdCountTable orders;
  for (const Vertex& v : vertices) {
    if (!v.parent) compute_branch_orders(v.id, 0, table, orders);
  }
  // If every vertex has a parent, no walk runs and both order metrics stay 0.
  if (!orders.empty()) {
    std::uint64_t sum = 0;
    for (const auto& [id, order] : orders) {
      m.max_branch_order = std::max(m.max_branch_order, order);
      sum += order;
    }
    // Averaged over the ids the walks reached, which can differ from the number of vertices.
    m.avg_branch_order = static_cast<double>(sum) / static_cast<double>(orders.size());
  }

  for (const Vertex& v : vertices) {
    const double d = distance(position_of(v), centre);
    if (d > m.max_euclidean_distance) m.max_euclidean_distance = d;
    // Vertices without a path distance are passed over; since the maximum starts at 0, negative
    // values never count.
    if (v.path_distance && *v.path_distance > m.max_path_distance) m.max_path_distance = *v.path_distance;
  }

  std::vector<double> local, remote;
  std::vector<Vec3> child_positions;
  for (const Vertex& v : vertices) {
    if (!v.is_branch_point.value_or(false) || !v.children || v.children->size() <= 1) continue;
    child_positions.clear();
    for (VertexId c : *v.children) {
      if (const auto it = table.find(c); it != table.end())
        child_positions.push_back(position_of(*it->second));
    }
    // Children missing from the table give no position, so fewer than two resolved children give
    // no angle.
    if (child_positions.size() < 2) continue;
    const Vec3 origin = position_of(v);
    for (std::size_t i = 0; i < child_positions.size(); ++i) {
      for (std::size_t j = i + 1; j < child_positions.size(); ++j) {
        local.push_back(pair_angle(origin, child_positions[i], child_positions[j]));
      }
    }
    // With three children the pairs are (0,1), (0,2), (1,2); local gets all three, remote only the
    // last pair (1,2).
    remote.push_back(local.back());
  }
  m.avg_local_bifurcation_angle = mean(local);
  m.avg_remote_bifurcation_angle = mean(remote);
  m.avg_bifurcation_angle = (m.avg_remote_bifurcation_angle + m.avg_local_bifurcation_angle) * 0.5;

  IdCountTable subtree;
  // Fills the memo for every vertex before any child size is read below.
  for (const Vertex& v : vertices) count_subtree_vertices(v.id, table, subtree);
  std::vector<double> asymmetry;
  for (const Vertex& v : vertices) {
    if (!v.is_branch_point.value_or(false) || !v.children || v.children->size() != 2) continue;
    const auto count = [&](VertexId c) {
      const auto it = subtree.find(c);
      // An id without a stored size counts 1, as count_subtree_vertices gives for a missing
      // vertex.
      return it == subtree.end() ? 1.0 : static_cast<double>(it->second);
    };
    const double a = count((*v.children)[0]);
    const double b = count((*v.children)[1]);
    // Sizes 3 and 1 give |3-1|/(4-2) = 1, sizes 2 and 2 give 0; two leaves (1,1) make the
    // denominator 0 and record 0.
    asymmetry.push_back(a + b > 2 ? std::abs(a - b) / (a + b - 2) : 0.0);
  }
  m.avg_partition_asymmetry = mean(asymmetry);

  std::vector<double> contraction;
  for (const Vertex& v : vertices) {
    if (has_children(v)) continue;
    const double u = distance(position_of(v), centre);
    // A missing path distance falls back to the straight distance, giving a ratio of 1.
    const double p = v.path_distance.value_or(u);
    // A terminal away from the centre with path distance 0 is the root of a separate piece (or an
    // isolated point); u / 0 would be infinite and poison the mean, so it is left out.
    if (u > 1e-10 && p != 0.0) contraction.push_back(u / p);
  }
  m.avg_contraction = mean(contraction);

  m.hausdorff_dimension = box_counting_dimension(vertices);
  return m;
}

}  // namespace selvane::analysis
