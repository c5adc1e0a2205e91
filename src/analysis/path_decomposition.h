#pragma once
// Decomposition of a tree into paths under a criterion.
//
// The maximal path starts at the root (the first vertex without a parent) and runs to a terminal;
// every child that a path does not follow starts a child path at the branch vertex, which again runs
// to a terminal. At every branch point the criterion decides which child a path follows and to which
// terminal it runs: the longest continuation (Length), the straightest (Straightness), the terminal
// best aligned with the mean direction of the subtree's terminals (Centrality), the largest mean
// radius (Radius), or a weighted score of the four (Combined). Ties keep the earlier child.
//
// Each path carries the sum of the complement quadrics L (I - d d^T) of its edges; a child path's sum
// leaves out the edge joining it to its branch vertex, so half the trace of the sum is the path's
// length in micrometres without that edge.
//
// Never fails: no vertices or no parentless vertex give no paths; a root without children gives the
// single path [root]. Malformed trees end in linear time: a vertex reached a second time (parent
// links made cyclic, or one id given two parents, by repeated ids) is taken as a terminal there; a
// listed child that names no vertex is not followed; a missing edge or quadric counts as zero and a
// missing radius as 0.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morphology/matrix.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis {

struct PathCriterion {
  enum class Kind { Length, Straightness, Centrality, Radius, Combined };
  Kind kind = Kind::Length;
  // The weights of Combined, used exactly as given (never normalised); the other kinds ignore them.
  double w_length = 0;
  double w_straightness = 0;
  double w_centrality = 0;
  double w_radius = 0;

  static constexpr PathCriterion length() { return {Kind::Length}; }
  static constexpr PathCriterion straightness() { return {Kind::Straightness}; }
  static constexpr PathCriterion centrality() { return {Kind::Centrality}; }
  static constexpr PathCriterion radius() { return {Kind::Radius}; }
  static constexpr PathCriterion combined(double w_length, double w_straightness, double w_centrality,
                                          double w_radius) {
    return {Kind::Combined, w_length, w_straightness, w_centrality, w_radius};
  }
  bool operator==(const PathCriterion&) const = default;
};

struct DecomposedPath {
  std::optional<std::uint64_t> parent_path_index;  // none for the maximal path
  std::vector<morphology::VertexId> vertex_ids;    // a child path starts at its branch vertex
  morphology::Mat3 quadric_sum{};
  bool is_maximal = false;
};

struct PathDecomposition {
  PathCriterion criterion;
  // Depth-first pre-order: the maximal path (index 0), the child paths hanging from it, each followed
  // by its own descendants, then the paths into the root's other children.
  std::vector<DecomposedPath> paths;
};

PathDecomposition decompose_paths(std::span<const morphology::Vertex> vertices,
                                  std::span<const morphology::Edge> edges, const PathCriterion& criterion);

// 0 for a straight run of edges (complement-quadric eigenvalues in the ratio 1 : 1 : 0), larger for
// less straight ones: the angle of the normalised eigenvalues from that signature plus the angle of
// their pairwise products from the signature's. The largest finite double where it is undefined
// (a matrix the eigen-solver rejects, a trace below 1e-15, all-zero normalised eigenvalues).
double straightness_score(const morphology::Mat3& quadric);

}  // namespace selvane::analysis
