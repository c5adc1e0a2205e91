#pragma once
// The evolving (persistent) quadric of a tree: the tree is grown outwards in order of path distance
// (micrometres) and, after each growth step, the summed quadric of everything grown so far is
// recorded with its eigenvalues and eigenvectors.
//
// Steps are the distinct vertex path distances (identical bit patterns form one step), ascending.
// At a step its vertices enter; an edge enters at the step of the later of its two ends, except
// that at a step of exactly 0 every edge from the root (the first vertex without a parent) to one of
// its children enters at once. Edges contribute their direction quadric L d d^T, vertices their
// second quadric; each at most once. The series starts at the first step by which three vertices
// with a parent and a non-zero path distance have entered (all steps when that never happens); the
// running sums of the output still hold everything added before it.
//
// Empty input, or no vertex with a path distance, gives an empty series. Fails with Structure when a
// taking part vertex has a NaN path distance (the steps would have no order), and with the
// eigen-solver's Validation error when a running sum is not symmetric; never a partial series.
#include <array>
#include <span>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis {

// Four parallel lists, one entry per output step.
struct EvolvingQuadricSeries {
  std::vector<double> time_steps;                             // strictly ascending
  std::vector<morphology::Mat3> matrices;                     // running sum after the step
  std::vector<std::array<double, 3>> eigenvalues;             // largest first
  std::vector<std::array<morphology::Vec3, 3>> eigenvectors;  // unit; i-th for i-th eigenvalue
};

morphology::Result<EvolvingQuadricSeries> evolving_quadric(const morphology::Dendrite& tree);

// The same computation on one path of a tree: only the vertices whose id is in `path_ids` (order and
// repeats do not matter) and the edges with both ends among them take part. The root is still the
// first parentless vertex of the whole list, its children counted only when on the path. An empty
// id list, or ids that match no vertex, give an empty series.
morphology::Result<EvolvingQuadricSeries> evolving_quadric_by_path(
    std::span<const morphology::Vertex> vertices, std::span<const morphology::Edge> edges,
    std::span<const morphology::VertexId> path_ids);

}  // namespace selvane::analysis
