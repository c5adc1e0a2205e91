#include "analysis/evolving_quadric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "morphology/quadric.h"

namespace selvane::analysis {
namespace {

using morphology::Edge;
using morphology::Mat3;
using morphology::MorphologyError;
using morphology::Result;
using morphology::Vertex;
using morphology::VertexId;
using morphology::VertexIdHash;

// Open addressing: every step probes these tables once per vertex and incident edge.
using VertexById = boost::unordered_flat_map<VertexId, const Vertex*, VertexIdHash>;

// What one filtration runs on. The whole-tree and the per-path computations differ only in which
// vertices and edges take part and in how a vertex is found by its id where ids repeat, so both
// are expressed through this one record.
struct Filtration {
  std::vector<const Vertex*> vertices;  // taking part, in vertex-list order
  std::vector<const Edge*> edges;       // taking part, in edge-list order
  std::optional<VertexId> root;
  std::vector<VertexId> root_children;            // in children order
  const VertexById* root_child_lookup = nullptr;  // a root child's vertex at the zero step
  const VertexById* start_lookup = nullptr;       // a vertex's parent and distance for the start rule
};

// Ascending, with -0 before +0 so that the two zero steps (distinct bit patterns) keep a fixed order.
bool distance_less(double a, double b) {
  if (a < b) return true;
  if (a > b) return false;
  return std::signbit(a) && !std::signbit(b);
}

Result<EvolvingQuadricSeries> run(const Filtration& in) {
  // 1. Filtration values: stable sorting keeps the vertex-list order inside each group.
  std::vector<const Vertex*> ordered;
  ordered.reserve(in.vertices.size());
  for (const Vertex* v : in.vertices) {
    if (!v->path_distance) continue;
    if (std::isnan(*v->path_distance)) {
      return std::unexpected(MorphologyError::structure(fmt::format(
          "Vertex {} has a path distance that is not a number", morphology::vertex_id_to_string(v->id))));
    }
    ordered.push_back(v);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const Vertex* a, const Vertex* b) {
    return distance_less(*a->path_distance, *b->path_distance);
  });
  // Group boundaries: a group is a run of identical bit patterns.
  std::vector<std::size_t> group_start;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i == 0 || std::bit_cast<std::uint64_t>(*ordered[i]->path_distance) !=
                      std::bit_cast<std::uint64_t>(*ordered[i - 1]->path_distance)) {
      group_start.push_back(i);
    }
  }
  const std::size_t step_count = group_start.size();
  group_start.push_back(ordered.size());

  // 5. The start rule depends only on the groups, so the first output step is known up front.
  std::size_t first_output = 0;
  {
    std::size_t entered = 0;
    std::optional<std::size_t> start;
    for (std::size_t k = 0; k < step_count && !start; ++k) {
      for (std::size_t i = group_start[k]; i < group_start[k + 1]; ++i) {
        const auto it = in.start_lookup->find(ordered[i]->id);
        if (it == in.start_lookup->end()) continue;
        const Vertex& v = *it->second;
        if (v.parent && v.path_distance && *v.path_distance != 0.0) ++entered;
      }
      if (entered >= 3) start = k;
    }
    first_output = start.value_or(0);
  }

  // 3. Look-ups built once.
  boost::unordered_flat_map<VertexId, std::vector<std::size_t>, VertexIdHash> incident;
  incident.reserve(in.vertices.size());
  for (std::size_t e = 0; e < in.edges.size(); ++e) {
    const Edge& edge = *in.edges[e];
    incident[edge.vertex1].push_back(e);
    if (edge.vertex2 != edge.vertex1) incident[edge.vertex2].push_back(e);
  }
  // The first edge joining the root and each other vertex, in either orientation: the zero step
  // looks root-child edges up here instead of scanning the edge list once per root child.
  boost::unordered_flat_map<VertexId, std::size_t, VertexIdHash> root_edge;
  if (in.root) {
    for (std::size_t e = 0; e < in.edges.size(); ++e) {
      const Edge& edge = *in.edges[e];
      if (edge.vertex1 == *in.root) {
        root_edge.try_emplace(edge.vertex2, e);
      } else if (edge.vertex2 == *in.root) {
        root_edge.try_emplace(edge.vertex1, e);
      }
    }
  }
  boost::unordered_flat_set<VertexId, VertexIdHash> entered_vertices;
  entered_vertices.reserve(ordered.size());
  std::vector<bool> entered_edges(in.edges.size(), false);
  std::unordered_set<const Vertex*> added_second;

  auto add_second = [&](const Vertex& v, Mat3& sum) {
    if (v.second_quadric && added_second.insert(&v).second) morphology::add_into(sum, *v.second_quadric);
  };
  auto enter_edge = [&](std::size_t e, Mat3& sum) {
    entered_edges[e] = true;
    if (in.edges[e]->direction_quadric) morphology::add_into(sum, *in.edges[e]->direction_quadric);
  };

  EvolvingQuadricSeries series;
  const std::size_t output_count = step_count - first_output;
  series.time_steps.reserve(output_count);
  series.matrices.reserve(output_count);
  series.eigenvalues.reserve(output_count);
  series.eigenvectors.reserve(output_count);

  Mat3 sum = morphology::zero_matrix();
  for (std::size_t k = 0; k < step_count; ++k) {
    const std::size_t begin = group_start[k];
    const std::size_t end = group_start[k + 1];
    const double value = *ordered[begin]->path_distance;

    for (std::size_t i = begin; i < end; ++i) entered_vertices.insert(ordered[i]->id);

    if (value == 0.0) {
      for (VertexId child : in.root_children) {
        if (const auto it = in.root_child_lookup->find(child); it != in.root_child_lookup->end()) {
          add_second(*it->second, sum);
        }
        if (const auto it = root_edge.find(child); it != root_edge.end() && !entered_edges[it->second]) {
          enter_edge(it->second, sum);
        }
      }
    }

    for (std::size_t i = begin; i < end; ++i) add_second(*ordered[i], sum);

    for (std::size_t i = begin; i < end; ++i) {
      const auto it = incident.find(ordered[i]->id);
      if (it == incident.end()) continue;
      for (std::size_t e : it->second) {
        if (entered_edges[e]) continue;
        const Edge& edge = *in.edges[e];
        if (entered_vertices.contains(edge.vertex1) && entered_vertices.contains(edge.vertex2)) {
          enter_edge(e, sum);
        }
      }
    }

    // Every step is decomposed, dropped ones included, so a sum the solver rejects fails the call
    // wherever it occurs.
    auto eigen = morphology::symmetric_eigen3(sum);
    if (!eigen) return std::unexpected(eigen.error());
    if (k < first_output) continue;
    series.time_steps.push_back(value);
    series.matrices.push_back(sum);
    series.eigenvalues.push_back(eigen->values);
    series.eigenvectors.push_back(eigen->vectors);
  }
  return series;
}

const Vertex* first_root(std::span<const Vertex> vertices) {
  for (const Vertex& v : vertices) {
    if (!v.parent) return &v;
  }
  return nullptr;
}

}  // namespace

Result<EvolvingQuadricSeries> evolving_quadric(const morphology::Dendrite& tree) {
  VertexById by_id;  // a repeated id resolves to its last vertex
  by_id.reserve(tree.vertices.size());
  for (const Vertex& v : tree.vertices) by_id[v.id] = &v;

  Filtration f;
  f.vertices.reserve(tree.vertices.size());
  for (const Vertex& v : tree.vertices) f.vertices.push_back(&v);
  f.edges.reserve(tree.edges.size());
  for (const Edge& e : tree.edges) f.edges.push_back(&e);
  if (const Vertex* root = first_root(tree.vertices)) {
    f.root = root->id;
    if (root->children) f.root_children = *root->children;
  }
  f.root_child_lookup = &by_id;
  f.start_lookup = &by_id;
  return run(f);
}

Result<EvolvingQuadricSeries> evolving_quadric_by_path(std::span<const Vertex> vertices,
                                                       std::span<const Edge> edges,
                                                       std::span<const VertexId> path_ids) {
  const boost::unordered_flat_set<VertexId, VertexIdHash> on_path(path_ids.begin(), path_ids.end());

  Filtration f;
  // Both the zero step's root children and the start rule find the first vertex with an id; for a
  // path id that is also the first path vertex with it.
  VertexById first_with_id;
  for (const Vertex& v : vertices) {
    if (!on_path.contains(v.id)) continue;
    f.vertices.push_back(&v);
    first_with_id.try_emplace(v.id, &v);
  }
  for (const Edge& e : edges) {
    if (on_path.contains(e.vertex1) && on_path.contains(e.vertex2)) f.edges.push_back(&e);
  }
  if (const Vertex* root = first_root(vertices)) {
    f.root = root->id;
    if (root->children) {
      for (VertexId child : *root->children) {
        if (on_path.contains(child)) f.root_children.push_back(child);
      }
    }
  }
  f.root_child_lookup = &first_with_id;
  f.start_lookup = &first_with_id;
  return run(f);
}

}  // namespace selvane::analysis
