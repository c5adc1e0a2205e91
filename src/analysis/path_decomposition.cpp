#include "analysis/path_decomposition.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "morphology/quadric.h"

namespace selvane::analysis {
namespace {

using morphology::Edge;
using morphology::Mat3;
using morphology::Vec3;
using morphology::Vertex;
using morphology::VertexId;
using Kind = PathCriterion::Kind;

constexpr double kUndefinedScore = std::numeric_limits<double>::max();
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kTiny = 1e-15;

struct PairKey {
  VertexId first;
  VertexId second;
  bool operator==(const PairKey&) const = default;
};

// Ids are often consecutive small numbers and the standard integer hash is the identity, so both
// halves of a pair go through a full mixer before they are combined.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t mix(VertexId id) {
  return mix(static_cast<std::uint64_t>(id) ^ mix(static_cast<std::uint64_t>(id >> 64)));
}

struct PairHash {
  std::size_t operator()(const PairKey& key) const noexcept {
    return static_cast<std::size_t>(mix(key.first) ^ (mix(key.second) * 0x9E3779B97F4A7C15ULL));
  }
};

// Open addressing: the tables hold one entry per vertex or edge and are probed several times per
// vertex, so node-based maps would spend most of the call on cache misses.
template <typename T>
using PairMap = boost::unordered_flat_map<PairKey, T, PairHash>;

struct IdHash {
  std::size_t operator()(VertexId id) const noexcept { return static_cast<std::size_t>(mix(id)); }
};

// The best way on from a vertex v reached from its parent p, stored under (p, v).
struct Continuation {
  VertexId end_vertex = 0;
  Mat3 quadric_sum{};
  double straightness = 0;
  double radius_sum = 0;
  std::uint64_t vertex_count = 0;
};

// The terminals of v's subtree (depth-first) and their mean direction, stored under (p, v). The
// terminal ids of every entry are one contiguous range of a single list, since a subtree's terminals
// are exactly those listed while its walk was open.
struct SubtreeDirection {
  std::size_t begin = 0;
  std::size_t end = 0;
  Vec3 mean_direction{};
};

// One way on through a child, as weighed at a branch point.
struct Candidate {
  VertexId end = 0;
  Mat3 quadric_sum{};
  double trace = 0;
  double straightness = 0;
  double radius_sum = 0;
  std::uint64_t count = 0;
  double alignment = 0;
};

// A child path noted while its parent path is walked.
struct Pending {
  std::size_t branch_position;  // index of the branch vertex in the parent path's vertex ids
  VertexId child;
  VertexId end;
};

double mean_radius(double radius_sum, std::uint64_t count) {
  return count == 0 ? 0.0 : radius_sum / static_cast<double>(count);
}

double trace_of(const Mat3& m) { return m[0] + m[4] + m[8]; }

Mat3 sum_of(const Mat3& a, const Mat3& b) {
  Mat3 s;
  for (int i = 0; i < 9; ++i) s[i] = a[i] + b[i];
  return s;
}

Vec3 position_of(const Vertex& v) { return {v.x(), v.y(), v.z()}; }

Vec3 difference(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

double norm(const Vec3& d) { return std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]); }

// The score of a candidate under Combined, every term normalised by the best value among the
// candidates of one branch point.
struct CombinedMaxima {
  double trace = kMinusInfinity;
  double straightness = kMinusInfinity;
  double radius = kMinusInfinity;
};

void raise_to(double& max, double value) {
  if (!std::isnan(value) && value > max) max = value;
}

class Decomposer {
 public:
  Decomposer(std::span<const Vertex> vertices, std::span<const Edge> edges, const PathCriterion& criterion)
      : criterion_(criterion) {
    vertex_by_id_.reserve(vertices.size());
    for (const Vertex& v : vertices) {
      vertex_by_id_[v.id] = &v;
      if (!root_ && !v.parent) root_ = &v;
    }
    edge_by_pair_.reserve(2 * edges.size());
    for (const Edge& e : edges) {
      edge_by_pair_[{e.vertex1, e.vertex2}] = &e;
      edge_by_pair_[{e.vertex2, e.vertex1}] = &e;
    }
  }

  PathDecomposition run() {
    PathDecomposition result{criterion_, {}};
    if (!root_) return result;
    root_children_ = children_of(*root_);
    if (root_children_.empty()) {
      result.paths.push_back({std::nullopt, {root_->id}, morphology::zero_matrix(), true});
      return result;
    }
    if (uses_directions()) direction_pass();
    continuation_pass();
    const VertexId z = root_choice();

    start_pass();
    const VertexId second = choose_next_vertex(root_->id, root_children_, z);
    std::vector<Pending> pending;
    const std::size_t maximal = walk_path(std::nullopt, root_->id, second, z, true, pending);
    emit_subtree(maximal, std::move(pending));
    for (VertexId c : root_children_) {
      if (c == second) continue;
      pending.clear();
      const std::size_t index = walk_path(maximal, root_->id, c, end_of(root_->id, c), false, pending);
      emit_subtree(index, std::move(pending));
    }
    result.paths = std::move(paths_);
    return result;
  }

 private:
  bool uses_directions() const {
    return criterion_.kind == Kind::Centrality || criterion_.kind == Kind::Combined;
  }

  // Every pass walks from the root, and a vertex is followed on from only the first time a pass
  // reaches it. In a tree that is every time; where repeated ids make parent links cyclic or give an
  // id two parents, a later arrival is a terminal, so every pass ends and stays linear in the tree.
  void start_pass() {
    reached_.clear();
    reached_.insert(root_->id);
  }

  bool first_arrival(VertexId id) { return reached_.insert(id).second; }

  const Vertex* find(VertexId id) const {
    const auto it = vertex_by_id_.find(id);
    return it == vertex_by_id_.end() ? nullptr : it->second;
  }

  // A listed child that names no vertex has no position and no children to follow, so it is left
  // out; a vertex whose children all name nothing is a terminal.
  std::vector<VertexId> children_of(const Vertex& v) const {
    std::vector<VertexId> kids;
    if (!v.children) return kids;
    kids.reserve(v.children->size());
    for (VertexId c : *v.children) {
      if (vertex_by_id_.contains(c)) kids.push_back(c);
    }
    return kids;
  }

  Mat3 edge_quadric(VertexId a, VertexId b) const {
    const auto it = edge_by_pair_.find({a, b});
    if (it == edge_by_pair_.end() || !it->second->complement_quadric) return morphology::zero_matrix();
    return *it->second->complement_quadric;
  }

  double alignment(const Vec3& from, const Vec3& mean, VertexId terminal) const {
    const Vec3 d = difference(position_of(*find(terminal)), from);
    const double length = norm(d);
    if (length < kTiny) return 0.0;
    return ((d[0] * mean[0] + d[1] * mean[1]) + d[2] * mean[2]) / length;
  }

  Vec3 mean_direction(const Vertex& v, std::size_t begin, std::size_t end) const {
    Vec3 sum{};
    const Vec3 from = position_of(v);
    const double n = static_cast<double>(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const Vec3 d = difference(position_of(*find(terminals_[i])), from);
      const double length = norm(d);
      if (length <= kTiny) continue;
      for (int k = 0; k < 3; ++k) sum[k] += d[k] / (n * length);
    }
    return sum;
  }

  Continuation terminal_continuation(const Vertex& parent, const Vertex& v) const {
    const Mat3 e = edge_quadric(parent.id, v.id);
    return {v.id, e, straightness_score(e), v.radius.value_or(0.0), 1};
  }

  // The terminals below every (parent, vertex) pair and their mean direction, post-order.
  void direction_pass() {
    struct Frame {
      const Vertex* parent;
      const Vertex* v;
      std::vector<VertexId> children;
      std::size_t next;
      std::size_t begin;
    };
    std::vector<Frame> stack;
    start_pass();

    auto enter = [&](const Vertex* parent, VertexId id) {
      const Vertex* v = find(id);
      std::vector<VertexId> kids;
      if (first_arrival(id)) kids = children_of(*v);
      if (kids.empty()) {
        const std::size_t begin = terminals_.size();
        terminals_.push_back(id);
        const Vec3 d = difference(position_of(*v), position_of(*parent));
        const double length = norm(d);
        Vec3 direction{};
        if (length > kTiny) direction = {d[0] / length, d[1] / length, d[2] / length};
        directions_[{parent->id, id}] = {begin, begin + 1, direction};
        return;
      }
      stack.push_back({parent, v, std::move(kids), 0, terminals_.size()});
    };

    const std::size_t root_begin = terminals_.size();
    for (VertexId c : root_children_) {
      enter(root_, c);
      while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.children.size()) {
          const VertexId child = f.children[f.next++];
          enter(f.v, child);
          continue;
        }
        SubtreeDirection entry{f.begin, terminals_.size(), {}};
        // Along an unbranched run every vertex carries the direction of the next branch point or
        // terminal below it.
        if (f.children.size() == 1) {
          entry.mean_direction = directions_.at({f.v->id, f.children[0]}).mean_direction;
        } else {
          entry.mean_direction = mean_direction(*f.v, f.begin, terminals_.size());
        }
        directions_[{f.parent->id, f.v->id}] = entry;
        stack.pop_back();
      }
    }
    directions_[{root_->id, root_->id}] = {root_begin, terminals_.size(),
                                           mean_direction(*root_, root_begin, terminals_.size())};
  }

  bool better(const Candidate& c, const Candidate& kept) const {
    switch (criterion_.kind) {
      case Kind::Length:
        return c.trace > kept.trace;
      case Kind::Straightness:
        return c.straightness < kept.straightness;
      case Kind::Centrality:
        return c.alignment > kept.alignment;
      case Kind::Radius:
        return mean_radius(c.radius_sum, c.count) > mean_radius(kept.radius_sum, kept.count);
      case Kind::Combined:
        break;
    }
    return false;
  }

  // Index of the winning candidate under Combined; none when no score beats minus infinity (every
  // score NaN), since a score that is not a number never wins.
  std::optional<std::size_t> combined_choice(const std::vector<Candidate>& candidates) const {
    CombinedMaxima max;
    for (const Candidate& c : candidates) {
      raise_to(max.trace, c.trace);
      raise_to(max.straightness, c.straightness);
      raise_to(max.radius, mean_radius(c.radius_sum, c.count));
    }
    std::optional<std::size_t> best;
    double best_score = kMinusInfinity;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      const double length_term = max.trace <= kTiny ? 0.0 : c.trace / max.trace;
      const double straightness_term =
          max.straightness <= kTiny ? 1.0 : 1.0 - c.straightness / max.straightness;
      const double radius_term = max.radius <= kTiny ? 0.0 : mean_radius(c.radius_sum, c.count) / max.radius;
      const double score = criterion_.w_length * length_term + criterion_.w_straightness * straightness_term +
                           criterion_.w_centrality * c.alignment + criterion_.w_radius * radius_term;
      if (score > best_score) {
        best_score = score;
        best = i;
      }
    }
    return best;
  }

  // The best continuation of every (parent, vertex) pair below the root, post-order.
  void continuation_pass() {
    struct Frame {
      const Vertex* parent;
      const Vertex* v;
      std::vector<VertexId> children;
      std::size_t next;
      Mat3 e;
      double r;
      std::optional<Candidate> kept;
      std::vector<Candidate> gathered;  // Combined weighs all candidates together
    };
    std::vector<Frame> stack;
    start_pass();

    auto store = [&](const PairKey& key, const Continuation& c) -> const Continuation& {
      return continuations_[key] = c;
    };
    // The continuation of (parent, id) when it is known without walking further; otherwise a frame
    // is opened for it and nullptr returned.
    auto enter = [&](const Vertex* parent, VertexId id) -> const Continuation* {
      const PairKey key{parent->id, id};
      const Vertex* v = find(id);
      std::vector<VertexId> kids;
      if (first_arrival(id)) kids = children_of(*v);
      if (kids.empty()) return &store(key, terminal_continuation(*parent, *v));
      stack.push_back(
          {parent, v, std::move(kids), 0, edge_quadric(parent->id, id), v->radius.value_or(0.0), {}, {}});
      return nullptr;
    };
    auto consider = [&](Frame& f, VertexId child, const Continuation& c) {
      Candidate cand;
      cand.quadric_sum = sum_of(f.e, c.quadric_sum);
      cand.trace = trace_of(cand.quadric_sum);
      cand.straightness = straightness_score(cand.quadric_sum);
      cand.radius_sum = f.r + c.radius_sum;
      cand.count = 1 + c.vertex_count;
      cand.end = c.end_vertex;
      if (uses_directions()) {
        if (const auto pv = directions_.find({f.parent->id, f.v->id}); pv != directions_.end()) {
          cand.alignment = kMinusInfinity;
          if (const auto vc = directions_.find({f.v->id, child}); vc != directions_.end()) {
            const Vec3 from = position_of(*f.v);
            for (std::size_t i = vc->second.begin; i < vc->second.end; ++i) {
              const double a = alignment(from, pv->second.mean_direction, terminals_[i]);
              if (a > cand.alignment) {
                cand.alignment = a;
                cand.end = terminals_[i];
              }
            }
          }
        }
      }
      if (criterion_.kind == Kind::Combined) {
        f.gathered.push_back(cand);
      } else if (!f.kept || better(cand, *f.kept)) {
        f.kept = cand;
      }
    };
    auto finish = [&](const Frame& f) -> Continuation {
      const Candidate* chosen = nullptr;
      if (criterion_.kind == Kind::Combined) {
        if (const auto i = combined_choice(f.gathered)) chosen = &f.gathered[*i];
      } else if (f.kept) {
        chosen = &*f.kept;
      }
      if (!chosen) return terminal_continuation(*f.parent, *f.v);
      return {chosen->end, chosen->quadric_sum, chosen->straightness, chosen->radius_sum, chosen->count};
    };

    for (VertexId c : root_children_) {
      enter(root_, c);
      while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.children.size()) {
          const VertexId child = f.children[f.next++];
          if (const Continuation* known = enter(f.v, child)) consider(f, child, *known);
          continue;
        }
        const Continuation& done = store({f.parent->id, f.v->id}, finish(f));
        const VertexId id = f.v->id;
        stack.pop_back();
        if (!stack.empty()) consider(stack.back(), id, done);
      }
    }
  }

  const Continuation* continuation(VertexId parent, VertexId v) const {
    const auto it = continuations_.find({parent, v});
    return it == continuations_.end() ? nullptr : &it->second;
  }

  VertexId end_of(VertexId parent, VertexId v) const {
    const Continuation* c = continuation(parent, v);
    return c ? c->end_vertex : v;
  }

  // The end vertex of the maximal path.
  VertexId root_choice() const {
    const VertexId root = root_->id;
    VertexId z = root_children_.front();
    switch (criterion_.kind) {
      case Kind::Length: {
        double best = kMinusInfinity;
        for (VertexId c : root_children_) {
          const Continuation* k = continuation(root, c);
          if (!k) continue;
          if (const double t = trace_of(k->quadric_sum); t > best) {
            best = t;
            z = k->end_vertex;
          }
        }
        return z;
      }
      case Kind::Straightness: {
        double best = kUndefinedScore;
        for (VertexId c : root_children_) {
          const Continuation* k = continuation(root, c);
          if (k && k->straightness < best) {
            best = k->straightness;
            z = k->end_vertex;
          }
        }
        return z;
      }
      case Kind::Radius: {
        double best = kMinusInfinity;
        for (VertexId c : root_children_) {
          const Continuation* k = continuation(root, c);
          if (!k) continue;
          if (const double r = mean_radius(k->radius_sum, k->vertex_count); r > best) {
            best = r;
            z = k->end_vertex;
          }
        }
        return z;
      }
      case Kind::Centrality: {
        double best = kMinusInfinity;
        const Vec3 mean = root_mean_direction();
        for (VertexId c : root_children_) {
          const auto it = directions_.find({root, c});
          if (it == directions_.end()) continue;
          for (std::size_t i = it->second.begin; i < it->second.end; ++i) {
            if (const double a = alignment(position_of(*root_), mean, terminals_[i]); a > best) {
              best = a;
              z = terminals_[i];
            }
          }
        }
        return z;
      }
      case Kind::Combined:
        break;
    }

    std::vector<Candidate> candidates;
    const Vec3 mean = root_mean_direction();
    for (VertexId c : root_children_) {
      const Continuation* k = continuation(root, c);
      if (!k) continue;
      Candidate cand;
      cand.end = k->end_vertex;
      cand.quadric_sum = k->quadric_sum;
      cand.trace = trace_of(k->quadric_sum);
      cand.straightness = k->straightness;
      cand.radius_sum = k->radius_sum;
      cand.count = k->vertex_count;
      double best = kMinusInfinity;
      if (const auto it = directions_.find({root, c}); it != directions_.end()) {
        for (std::size_t i = it->second.begin; i < it->second.end; ++i) {
          if (const double a = alignment(position_of(*root_), mean, terminals_[i]); a > best) {
            best = a;
            cand.end = terminals_[i];
          }
        }
      }
      cand.alignment = best == kMinusInfinity ? 0.0 : best;
      candidates.push_back(cand);
    }
    if (candidates.empty()) return z;
    const auto winner = combined_choice(candidates);
    return candidates[winner.value_or(0)].end;
  }

  Vec3 root_mean_direction() const {
    const auto it = directions_.find({root_->id, root_->id});
    return it == directions_.end() ? Vec3{} : it->second.mean_direction;
  }

  // The child of v through which a path reaches the end vertex z.
  VertexId choose_next_vertex(VertexId v, const std::vector<VertexId>& children, VertexId z) const {
    if (children.size() == 1) return children.front();
    for (VertexId c : children) {
      if (uses_directions()) {
        const auto it = directions_.find({v, c});
        if (it == directions_.end()) continue;
        const auto first = terminals_.begin() + static_cast<std::ptrdiff_t>(it->second.begin);
        const auto last = terminals_.begin() + static_cast<std::ptrdiff_t>(it->second.end);
        if (std::find(first, last, z) != last) return c;
      } else if (const Continuation* k = continuation(v, c); k && k->end_vertex == z) {
        return c;
      }
    }
    return children.front();
  }

  // Walks one path from a through b towards z and appends it; the children it passes by are noted
  // in `pending`. A vertex reached before ends the path.
  std::size_t walk_path(std::optional<std::uint64_t> parent_index, VertexId a, VertexId b, VertexId z,
                        bool is_maximal, std::vector<Pending>& pending) {
    DecomposedPath path;
    path.parent_path_index = parent_index;
    path.is_maximal = is_maximal;
    path.vertex_ids = {a, b};
    // The edge joining a child path to its branch vertex is counted in no path's sum.
    path.quadric_sum = is_maximal ? edge_quadric(a, b) : morphology::zero_matrix();

    VertexId cur = b;
    bool reached_before = !first_arrival(b);
    while (!reached_before) {
      const Vertex* v = find(cur);
      if (!v) break;
      const std::vector<VertexId> kids = children_of(*v);
      if (kids.empty()) break;
      const VertexId next = choose_next_vertex(cur, kids, z);
      morphology::add_into(path.quadric_sum, edge_quadric(cur, next));
      for (VertexId c : kids) {
        if (c != next) pending.push_back({path.vertex_ids.size() - 1, c, end_of(cur, c)});
      }
      path.vertex_ids.push_back(next);
      reached_before = !first_arrival(next);
      cur = next;
    }
    paths_.push_back(std::move(path));
    return paths_.size() - 1;
  }

  // Emits the child paths below one path in depth-first pre-order.
  void emit_subtree(std::size_t index, std::vector<Pending> pending) {
    struct Frame {
      std::size_t path;
      std::vector<Pending> pending;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({index, std::move(pending)});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.pending.size()) {
        stack.pop_back();
        continue;
      }
      const Pending p = f.pending[f.next++];
      const VertexId branch = paths_[f.path].vertex_ids[p.branch_position];
      const std::size_t parent = f.path;
      std::vector<Pending> below;
      const std::size_t child = walk_path(parent, branch, p.child, p.end, false, below);
      stack.push_back({child, std::move(below)});
    }
  }

  PathCriterion criterion_;
  boost::unordered_flat_map<VertexId, const Vertex*, IdHash> vertex_by_id_;
  PairMap<const Edge*> edge_by_pair_;
  const Vertex* root_ = nullptr;
  std::vector<VertexId> root_children_;
  PairMap<Continuation> continuations_;
  PairMap<SubtreeDirection> directions_;
  std::vector<VertexId> terminals_;
  boost::unordered_flat_set<VertexId, IdHash> reached_;  // ids reached so far by the current pass
  std::vector<DecomposedPath> paths_;
};

}  // namespace

PathDecomposition decompose_paths(std::span<const Vertex> vertices, std::span<const Edge> edges,
                                  const PathCriterion& criterion) {
  return Decomposer(vertices, edges, criterion).run();
}

double straightness_score(const Mat3& quadric) {
  const auto values = morphology::symmetric_eigenvalues_3x3(quadric);
  if (!values) return kUndefinedScore;
  const auto [l1, l2, l3] = *values;
  const double t = l1 + l2 + l3;
  if (std::abs(t) < kTiny) return kUndefinedScore;
  const double a = l1 / t;
  const double b = l2 / t;
  const double c = l3 / t;
  const double n = std::sqrt((a * a + b * b) + c * c);
  if (n < kTiny) return kUndefinedScore;
  // The normalised eigenvalues of a straight run are (1/2, 1/2, 0), of length sqrt(1/2).
  const double theta1 =
      std::acos(std::clamp((0.5 * a + 0.5 * b + 0.0 * c) / (n * 0.7071067811865476), -1.0, 1.0));
  const double ab = a * b;
  const double ac = a * c;
  const double bc = b * c;
  const double m = std::sqrt((ab * ab + ac * ac) + bc * bc);
  if (m < kTiny) return theta1;
  // ... and their pairwise products (1/4, 0, 0).
  const double theta2 = std::acos(std::clamp((0.25 * ab + 0.0 * ac + 0.0 * bc) / (m * 0.25), -1.0, 1.0));
  return theta1 + theta2;
}

}  // namespace selvane::analysis
