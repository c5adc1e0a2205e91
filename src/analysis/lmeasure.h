#pragma once
// L-measure style morphometrics of one tree about a centre, plus the walks behind them (branch
// orders, vertex depths, subtree sizes) that the vertex colouring uses on its own.
//
// Lengths and distances in micrometres, angles in radians. lmeasure_metrics never fails: an empty
// tree gives all zeros; every mean with no members stays 0; a tree without edges reports a total
// length of -0 (the sum starts from negative zero). The caller passes as centre the position of the
// first vertex without a parent, or the origin when there is none.
//
// The walks run on explicit stacks and enter each vertex id at most once per call, so neither very
// deep trees nor loops of children links (malformed input with looping parent links) can exhaust the
// stack or run forever. In a loop, the first visit's order or depth is kept, and a child that is an
// ancestor still being counted adds nothing to a subtree count.
#include <cstdint>
#include <unordered_map>

#include "morphology/matrix.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis {

struct LMeasureMetrics {
  std::uint64_t n_stems = 0;          // children of the vertices without a parent
  std::uint64_t n_bifurcations = 0;   // vertices whose is_branch_point is true
  std::uint64_t n_terminals = 0;      // vertices without children
  double total_length = 0;            // sum of edge lengths
  double max_euclidean_distance = 0;  // farthest vertex from the centre
  double max_path_distance = 0;       // largest path distance
  std::uint64_t max_branch_order = 0;
  double avg_branch_order = 0;
  double avg_bifurcation_angle = 0;         // (remote + local) * 0.5
  double avg_local_bifurcation_angle = 0;   // all child pairs at branch points
  double avg_remote_bifurcation_angle = 0;  // each branch point's last child pair
  double avg_partition_asymmetry = 0;       // two-child branch points
  double avg_contraction = 0;               // terminals: distance from centre / path distance
  double hausdorff_dimension = 0;           // box-counting dimension
};

// Vertex by id; a later vertex with the same id replaces an earlier one.
using VertexTable =
    std::unordered_map<morphology::VertexId, const morphology::Vertex*, morphology::VertexIdHash>;
// Branch order, depth or subtree size by vertex id.
using IdCountTable = std::unordered_map<morphology::VertexId, std::uint64_t, morphology::VertexIdHash>;

// Builds the vertex table of a tree; the pointers refer into tree.vertices.
VertexTable make_vertex_table(const morphology::Dendrite& tree);

LMeasureMetrics lmeasure_metrics(const morphology::Dendrite& tree, const morphology::Vec3& centre);

// Records `order` for `start` and descends: children of a vertex with two or more children get one
// order more, an only child keeps its parent's order. A vertex missing from the table is recorded
// but not descended.
void compute_branch_orders(morphology::VertexId start, std::uint64_t order, const VertexTable& vertices,
                           IdCountTable& orders);

// Records `depth` for `start` and descends, each child one deeper.
void compute_vertex_depths(morphology::VertexId start, std::uint64_t depth, const VertexTable& vertices,
                           IdCountTable& depths);

// Number of vertices in the subtree of `id`, itself included; memoised in `memo`. A vertex missing
// from the table, or without children, counts 1.
std::uint64_t count_subtree_vertices(morphology::VertexId id, const VertexTable& vertices,
                                     IdCountTable& memo);

}  // namespace selvane::analysis
