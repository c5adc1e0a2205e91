// A second, deliberately plain reading of the path decomposition: recursive, map-based, written
// step by step from the definition rather than from the production code. On well-formed trees the
// two must agree exactly (same paths, same order, same bit-for-bit sums) under every criterion; any
// difference in a tie rule, a start value or an emission order shows up here.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/path_decomposition.h"
#include "morphology/swc.h"
#include "swc_rows.h"

namespace selvane::analysis {
namespace {

using morphology::Edge;
using morphology::Mat3;
using morphology::Vec3;
using morphology::Vertex;
using morphology::VertexId;
using Kind = PathCriterion::Kind;
using Key = std::pair<VertexId, VertexId>;

// Running maxima start here so that any finite score replaces them, while a NaN never does.
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Straightness keeps the smallest score, so its running minimum starts at the largest finite
// double; only a score strictly below it moves the choice off the first child.
constexpr double kMaxScore = std::numeric_limits<double>::max();

// The constructor indexes vertices and edges by id; run() fills terminal directions (centrality
// kinds only) and continuations bottom-up, then picks the root's target terminal and emits paths
// depth-first, so every lookup in emit finds its memo entry.
class Reference {
 public:
  // Holds pointers into the caller's vectors, which must outlive the object. Each edge is stored
  // under both id orders so lookups work from either end, and only the first parentless vertex in
  // storage order becomes the root.
  Reference(const std::vector<Vertex>& vertices, const std::vector<Edge>& edges, PathCriterion criterion)
      : criterion_(criterion) {
    for (const Vertex& v : vertices) by_id_[v.id] = &v;
    for (const Edge& e : edges) {
      edge_[{e.vertex1, e.vertex2}] = &e;
      edge_[{e.vertex2, e.vertex1}] = &e;
    }
    for (const Vertex& v : vertices) {
      if (!v.parent) {
        root_ = &v;
        break;
      }
    }
  }

  std::vector<DecomposedPath> run() {
    // No parentless vertex gives no paths; a childless root gives one maximal path holding just
    // the root, with a zero quadric.
    if (!root_) return {};
    const std::vector<VertexId> kids = children(root_->id);
    if (kids.empty()) return {{std::nullopt, {root_->id}, Mat3{}, true}};
    // Only centrality and combined need terminal directions; the entry keyed (root, root) holds
    // all terminals and the root's mean direction, which root_choice reads.
    const bool directions = criterion_.kind == Kind::Centrality || criterion_.kind == Kind::Combined;
    if (directions) {
      std::vector<VertexId> all;
      for (VertexId c : kids) {
        const auto part = direction(root_->id, c);
        all.insert(all.end(), part.begin(), part.end());
      }
      dirs_[{root_->id, root_->id}] = {all, spread(root_->id, all)};
    }
    // Continuations must exist for every root child before root_choice and emit read them.
    for (VertexId c : kids) continuation(root_->id, c);
    const VertexId z = root_choice(kids);
    emit(std::nullopt, root_->id, next_vertex(root_->id, kids, z), z, true);
    // The first path is the maximal one and always holds the root plus at least one vertex, so
    // index 1 names the root child it took.
    const VertexId second = paths_[0].vertex_ids[1];
    for (VertexId c : kids) {
      if (c == second) continue;
      const auto it = cont_.find({root_->id, c});
      // Each other root child starts a non-maximal path with parent 0, aimed at that child's
      // continuation end, or at the child itself if none is stored.
      emit(0, root_->id, c, it == cont_.end() ? c : it->second.end, false);
    }
    return paths_;
  }

 private:
  // Best continuation below an edge: its end terminal, summed quadric, straightness score, radius
  // sum and vertex count.
  struct Cont {
    VertexId end;
    Mat3 q;
    double s;
    double rsum;
    std::uint64_t count;
  };
  // Terminals under an edge and the mean unit direction toward them.
  struct Dir {
    std::vector<VertexId> terminals;
    Vec3 mean;
  };
  // One child's candidate during a choice: t is the quadric trace and a the best alignment.
  struct Cand {
    VertexId end;
    Mat3 q;
    double t, s, rsum;
    std::uint64_t count;
    double a;
  };

  std::vector<VertexId> children(VertexId id) const {
    const Vertex* v = by_id_.at(id);
    return v->children ? *v->children : std::vector<VertexId>{};
  }
  Vec3 pos(VertexId id) const {
    const Vertex* v = by_id_.at(id);
    return {v->x(), v->y(), v->z()};
  }
  Mat3 quadric(VertexId a, VertexId b) const {
    const auto it = edge_.find({a, b});
    // A missing edge, or one without a complement quadric, contributes the zero matrix.
    return it == edge_.end() || !it->second->complement_quadric ? Mat3{} : *it->second->complement_quadric;
  }
  // The grouping fixes the order of additions, which matters because paths are compared bit for
  // bit.
  static double length(const Vec3& d) { return std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]); }
  // Mean of the unit vectors from v to each terminal, each divided by the full count n, so a
  // terminal on v (or with a NaN length) is skipped yet still dilutes the mean. Example: terminals
  // at (1,0,0) and (0,2,0) seen from the origin give (0.5, 0.5, 0).
  Vec3 spread(VertexId v, const std::vector<VertexId>& terminals) const {
    Vec3 sum{};
    const double n = static_cast<double>(terminals.size());
    for (VertexId t : terminals) {
      const Vec3 a = pos(t), b = pos(v);
      const Vec3 d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      const double l = length(d);
      if (!(l > 1e-15)) continue;
      for (int k = 0; k < 3; ++k) sum[k] += d[k] / (n * l);
    }
    return sum;
  }
  // Dot product of the unit vector from `from` to t with m; m is not normalised, so this is a
  // cosine only when m has length 1. Coincident points score 0.
  double align(VertexId from, const Vec3& m, VertexId t) const {
    const Vec3 a = pos(t), b = pos(from);
    const Vec3 d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double l = length(d);
    if (l < 1e-15) return 0;
    return ((d[0] * m[0] + d[1] * m[1]) + d[2] * m[2]) / l;
  }
  static double mean_r(double rsum, std::uint64_t count) {
    return count == 0 ? 0.0 : rsum / static_cast<double>(count);
  }

  // Post-order: a leaf stores the unit vector from its parent (zero when they coincide), a
  // single-child vertex inherits its child's terminals and direction unchanged, and a branch point
  // joins its children's terminals in child order and averages directions from itself. The entry
  // is keyed by the edge (p, v), and the terminals are returned so the caller can join them.
  std::vector<VertexId> direction(VertexId p, VertexId v) {
    const std::vector<VertexId> kids = children(v);
    if (kids.empty()) {
      const Vec3 a = pos(v), b = pos(p);
      const Vec3 d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      const double l = length(d);
      Vec3 dir{};
      if (l > 1e-15) dir = {d[0] / l, d[1] / l, d[2] / l};
      dirs_[{p, v}] = {{v}, dir};
      return {v};
    }
    if (kids.size() == 1) {
      const auto below = direction(v, kids[0]);
      dirs_[{p, v}] = {below, dirs_.at({v, kids[0]}).mean};
      return below;
    }
    std::vector<VertexId> all;
    for (VertexId c : kids) {
      const auto part = direction(v, c);
      all.insert(all.end(), part.begin(), part.end());
    }
    dirs_[{p, v}] = {all, spread(v, all)};
    return all;
  }

  // Scores each candidate as a weighted sum of terms scaled by their maximum over all candidates,
  // NaN ignored: t / max_t, 1 - s / max_s (lower s scores higher), raw a, and mean radius over its
  // maximum. A maximum at or below 1e-15 makes length and radius give 0 and straightness 1. Traces
  // 2 and 4 give length terms 0.5 and 1. Ties keep the earliest candidate, and nullopt returns
  // only when no score exceeds -inf.
  std::optional<std::size_t> combined(const std::vector<Cand>& cands) const {
    double max_t = kNegInf, max_s = kNegInf, max_r = kNegInf;
    for (const Cand& c : cands) {
      if (!std::isnan(c.t) && c.t > max_t) max_t = c.t;
      if (!std::isnan(c.s) && c.s > max_s) max_s = c.s;
      const double r = mean_r(c.rsum, c.count);
      if (!std::isnan(r) && r > max_r) max_r = r;
    }
    std::optional<std::size_t> best;
    double best_score = kNegInf;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      const Cand& c = cands[i];
      const double score = criterion_.w_length * (max_t <= 1e-15 ? 0.0 : c.t / max_t) +
                           criterion_.w_straightness * (max_s <= 1e-15 ? 1.0 : 1.0 - c.s / max_s) +
                           criterion_.w_centrality * c.a +
                           criterion_.w_radius * (max_r <= 1e-15 ? 0.0 : mean_r(c.rsum, c.count) / max_r);
      if (score > best_score) {
        best_score = score;
        best = i;
      }
    }
    return best;
  }

  // Post-order and memoised under (p, v): each child's candidate adds the (p, v) edge quadric to
  // the child's continuation, counts v's radius (0 if absent) and one more vertex, and takes the
  // child's end. A leaf keeps only its own edge and ends at itself.
  Cont continuation(VertexId p, VertexId v) {
    const Mat3 e = quadric(p, v);
    const double r = by_id_.at(v)->radius.value_or(0.0);
    const std::vector<VertexId> kids = children(v);
    const Cont leaf{v, e, straightness_score(e), r, 1};
    if (kids.empty()) return cont_[{p, v}] = leaf;
    std::vector<Cand> cands;
    for (VertexId c : kids) {
      const Cont below = continuation(v, c);
      Cand cand;
      for (int i = 0; i < 9; ++i) cand.q[i] = e[i] + below.q[i];
      cand.t = cand.q[0] + cand.q[4] + cand.q[8];
      cand.s = straightness_score(cand.q);
      cand.rsum = r + below.rsum;
      cand.count = 1 + below.count;
      cand.end = below.end;
      cand.a = 0;
      // When (p, v) has a direction, the alignment is the best over the child's terminals measured
      // from v, and the end moves to that terminal; a child with no entry leaves a at -inf.
      if (criterion_.kind == Kind::Centrality || criterion_.kind == Kind::Combined) {
        const auto pv = dirs_.find({p, v});
        if (pv != dirs_.end()) {
          cand.a = kNegInf;
          const auto vc = dirs_.find({v, c});
          if (vc != dirs_.end()) {
            for (VertexId t : vc->second.terminals) {
              const double a = align(v, pv->second.mean, t);
              if (a > cand.a) {
                cand.a = a;
                cand.end = t;
              }
            }
          }
        }
      }
      cands.push_back(cand);
    }
    std::optional<std::size_t> chosen;
    if (criterion_.kind == Kind::Combined) {
      chosen = combined(cands);
    } else {
      // Single criteria compare strictly, so the first child in order wins every tie; straightness
      // prefers the lower score.
      chosen = 0;
      for (std::size_t i = 1; i < cands.size(); ++i) {
        const Cand& c = cands[i];
        const Cand& k = cands[*chosen];
        bool better = false;
        switch (criterion_.kind) {
          case Kind::Length:
            better = c.t > k.t;
            break;
          case Kind::Straightness:
            better = c.s < k.s;
            break;
          case Kind::Centrality:
            better = c.a > k.a;
            break;
          case Kind::Radius:
            better = mean_r(c.rsum, c.count) > mean_r(k.rsum, k.count);
            break;
          case Kind::Combined:
            break;
        }
        if (better) chosen = i;
      }
    }
    // Only a combined choice with no usable score falls back to the leaf continuation.
    if (!chosen) return cont_[{p, v}] = leaf;
    const Cand& c = cands[*chosen];
    return cont_[{p, v}] = Cont{c.end, c.q, c.s, c.rsum, c.count};
  }

  // Returns the terminal the maximal path heads for; z starts as the first child's id, which is
  // returned when no criterion value beats the starting bound.
  VertexId root_choice(const std::vector<VertexId>& kids) const {
    const VertexId root = root_->id;
    VertexId z = kids.front();
    const auto rm = dirs_.find({root, root});
    const Vec3 m = rm == dirs_.end() ? Vec3{} : rm->second.mean;
    switch (criterion_.kind) {
      case Kind::Length: {
        double best = kNegInf;
        for (VertexId c : kids) {
          const Cont& k = cont_.at({root, c});
          const double t = k.q[0] + k.q[4] + k.q[8];
          if (t > best) best = t, z = k.end;
        }
        return z;
      }
      case Kind::Straightness: {
        double best = kMaxScore;
        for (VertexId c : kids) {
          const Cont& k = cont_.at({root, c});
          if (k.s < best) best = k.s, z = k.end;
        }
        return z;
      }
      case Kind::Radius: {
        double best = kNegInf;
        for (VertexId c : kids) {
          const Cont& k = cont_.at({root, c});
          if (mean_r(k.rsum, k.count) > best) best = mean_r(k.rsum, k.count), z = k.end;
        }
        return z;
      }
      // Centrality compares every terminal under every root child with the root's own mean
      // direction, not with each child's continuation end.
      case Kind::Centrality: {
        double best = kNegInf;
        for (VertexId c : kids) {
          const auto it = dirs_.find({root, c});
          if (it == dirs_.end()) continue;
          for (VertexId t : it->second.terminals) {
            if (const double a = align(root, m, t); a > best) best = a, z = t;
          }
        }
        return z;
      }
      case Kind::Combined: {
        std::vector<Cand> cands;
        for (VertexId c : kids) {
          const Cont& k = cont_.at({root, c});
          Cand cand{k.end, k.q, k.q[0] + k.q[4] + k.q[8], k.s, k.rsum, k.count, 0};
          double best = kNegInf;
          if (const auto it = dirs_.find({root, c}); it != dirs_.end()) {
            for (VertexId t : it->second.terminals) {
              if (const double a = align(root, m, t); a > best) best = a, cand.end = t;
            }
          }
          // A child without a terminal entry gets alignment 0 here, whereas continuation leaves it
          // at -inf.
          cand.a = best == kNegInf ? 0.0 : best;
          cands.push_back(cand);
        }
        // If no combined score wins, the first child's candidate end is used.
        return cands[combined(cands).value_or(0)].end;
      }
    }
    return z;
  }

  // Picks the child leading to z: the one whose terminal set holds z for centrality kinds,
  // otherwise the one whose continuation ends at z. The first match in child order wins, the first
  // child is the fallback, and a lone child is taken directly.
  VertexId next_vertex(VertexId v, const std::vector<VertexId>& kids, VertexId z) const {
    if (kids.size() == 1) return kids[0];
    for (VertexId c : kids) {
      if (criterion_.kind == Kind::Centrality || criterion_.kind == Kind::Combined) {
        const auto it = dirs_.find({v, c});
        if (it == dirs_.end()) continue;
        for (VertexId t : it->second.terminals) {
          if (t == z) return c;
        }
      } else if (const auto it = cont_.find({v, c}); it != cont_.end() && it->second.end == z) {
        return c;
      }
    }
    return kids[0];
  }

  // Walks from b toward z, appending vertices and adding each edge's quadric; a maximal path also
  // counts its first edge (a, b), while a side path starts from zero. Side children are queued
  // with their continuation ends and emitted only after this path is stored, so its index exists
  // before they name it as parent and all descendants of one side child precede the next.
  void emit(std::optional<std::uint64_t> parent, VertexId a, VertexId b, VertexId z, bool maximal) {
    DecomposedPath path{parent, {a, b}, maximal ? quadric(a, b) : Mat3{}, maximal};
    struct Pend {
      VertexId branch, child, end;
    };
    std::vector<Pend> pending;
    VertexId cur = b;
    // The walk stops at the first childless vertex.
    for (auto kids = children(cur); !kids.empty(); kids = children(cur)) {
      const VertexId next = next_vertex(cur, kids, z);
      const Mat3 q = quadric(cur, next);
      for (int i = 0; i < 9; ++i) path.quadric_sum[i] += q[i];
      for (VertexId c : kids) {
        if (c == next) continue;
        const auto it = cont_.find({cur, c});
        pending.push_back({cur, c, it == cont_.end() ? c : it->second.end});
      }
      path.vertex_ids.push_back(next);
      cur = next;
    }
    paths_.push_back(path);
    const std::uint64_t index = paths_.size() - 1;
    for (const Pend& p : pending) emit(index, p.branch, p.child, p.end, false);
  }

  PathCriterion criterion_;
  std::map<VertexId, const Vertex*> by_id_;
  std::map<Key, const Edge*> edge_;
  const Vertex* root_ = nullptr;
  std::map<Key, Cont> cont_;
  std::map<Key, Dir> dirs_;
  std::vector<DecomposedPath> paths_;
};

// Built once; covers each single criterion and three weightings of combined, including all-zero
// weights, where choices rest on the tie and fallback rules.
const std::vector<std::pair<std::string, PathCriterion>>& criteria() {
  static const std::vector<std::pair<std::string, PathCriterion>> list{
      {"length", PathCriterion::length()},
      {"straightness", PathCriterion::straightness()},
      {"centrality", PathCriterion::centrality()},
      {"radius", PathCriterion::radius()},
      {"combined", PathCriterion::combined(0.25, 0.25, 0.25, 0.25)},
      {"combined uneven", PathCriterion::combined(0.1, 2, 0.7, 0.3)},
      {"combined zero", PathCriterion::combined(0, 0, 0, 0)},
  };
  return list;
}

// Compares every path field exactly, quadric sums included, for each criterion; a size mismatch
// ends the comparison for the whole tree before indexing.
void expect_same(const morphology::Dendrite& tree) {
  for (const auto& [name, criterion] : criteria()) {
    SCOPED_TRACE(name);
    const auto expected = Reference(tree.vertices, tree.edges, criterion).run();
    const auto actual = decompose_paths(tree.vertices, tree.edges, criterion).paths;
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(actual[i].parent_path_index, expected[i].parent_path_index);
      EXPECT_EQ(actual[i].vertex_ids, expected[i].vertex_ids);
      EXPECT_EQ(actual[i].quadric_sum, expected[i].quadric_sum);
      EXPECT_EQ(actual[i].is_maximal, expected[i].is_maximal);
    }
  }
}

// Random bushy trees with coarse, repeating coordinates and radii, so ties, zero-length edges and
// equal alignments all occur.
TEST(PathDecompositionReference, RandomTreesAgree) {
  // A fixed seed makes every run draw the same trees.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::uniform_int_distribution<int> size(2, 60);
    std::uniform_int_distribution<int> coord(-3, 3);
    std::uniform_int_distribution<int> radius(0, 2);
    const int n = size(rng);
    // Vertex 1, with parent -1, is the single root.
    std::vector<testing::Row> rows{{1, -1, 0, 0, 0, 1}};
    for (int i = 2; i <= n; ++i) {
      // Each new vertex hangs from one of the six before it, which keeps trees bushy and parents
      // earlier in the list.
      std::uniform_int_distribution<int> parent(std::max(1, i - 6), i - 1);
      rows.push_back(
          {i, parent(rng), double(coord(rng)), double(coord(rng)), double(coord(rng)), double(radius(rng))});
    }
    expect_same(testing::tree_of(rows));
  }
}

TEST(PathDecompositionReference, RealFilesAgree) {
  std::size_t compared = 0;
  for (const auto& file : testing::real_swc_files()) {
    SCOPED_TRACE(file.string());
    const auto tree = morphology::load_swc_dendrite(file);
    // Files that fail to load are skipped rather than failing the test.
    if (!tree) continue;
    // The plain reading assumes a tree: one root and distinct ids.
    std::map<VertexId, int> seen;
    std::size_t roots = 0;
    for (const auto& v : tree->vertices) {
      ++seen[v.id];
      roots += v.parent ? 0 : 1;
    }
    // Trees with several roots or repeated ids are skipped, since the reference uses only the
    // first root and keys vertices by id.
    if (roots != 1 || seen.size() != tree->vertices.size()) continue;
    expect_same(*tree);
    ++compared;
  }
  // At least one real file must reach the comparison.
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace selvane::analysis
