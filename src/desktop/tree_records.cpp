/*
 * Turns morphology trees, vertices, edges and quadric summaries into the desktop records, and
 * serialises those records as ordered JSON. The record builders derive their flags: a vertex
 * without a parent is a root, one without children is a leaf, and a branch point is one whose
 * stored flag is set. Counts and lengths go through tree_counts and edge_length, and
 * compartment_summary adds the two quadric summaries to them. Each to_json starts from a fresh
 * object, so its key order is the order of its assignments.
 */
#include "desktop/tree_records.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "desktop/json_values.h"

#include "morphology/quadric.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

using nlohmann::ordered_json;
namespace m = selvane::morphology;

namespace {

// Three numbers as a JSON array with each non-finite one as null, so {1, NaN, 2} becomes [1, null,
// 2].
ordered_json json_triple(const std::array<double, 3>& values) {
  ordered_json out = ordered_json::array();
  for (double v : values) out.push_back(finite_or_null(v));
  return out;
}

// Each row goes through json_triple, giving three three-element arrays in row order.
ordered_json json_matrix_rows(const std::array<std::array<double, 3>, 3>& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& row : rows) out.push_back(json_triple(row));
  return out;
}

// Euclidean distance from position1 to position2, so (0,0,0) to (3,4,0) gives 5.
double edge_length(const m::Edge& edge) {
  const double dx = edge.position2[0] - edge.position1[0];
  const double dy = edge.position2[1] - edge.position1[1];
  const double dz = edge.position2[2] - edge.position1[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// An absent child list counts as zero children, the same as an empty one.
std::uint64_t child_count(const m::Vertex& vertex) { return vertex.children ? vertex.children->size() : 0; }

}  // namespace

// NaN and both infinities become null, which JSON numbers cannot hold; every finite value, zero
// included, passes through.
ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

// Leaves are counted from children, but branch points only from the stored flag, so a vertex with
// several children and no flag set is not counted as a branch point.
TreeCounts tree_counts(const m::Dendrite& tree) {
  TreeCounts counts;
  counts.num_vertices = tree.vertices.size();
  counts.num_edges = tree.edges.size();
  for (const auto& vertex : tree.vertices) {
    if (child_count(vertex) == 0) ++counts.num_leaves;
    if (vertex.is_branch_point.value_or(false)) ++counts.num_branch_points;
  }
  for (const auto& edge : tree.edges) counts.total_length += edge_length(edge);
  return counts;
}

VertexData vertex_to_data(const m::Vertex& vertex) {
  VertexData data;
  data.x = vertex.x();
  data.y = vertex.y();
  data.z = vertex.z();
  data.id = m::vertex_id_to_string(vertex.id);
  if (vertex.parent) data.parent_id = m::vertex_id_to_string(*vertex.parent);
  // Root and leaf are derived here rather than read from the vertex, so they always agree with
  // parent_id and n_children.
  data.is_root = !vertex.parent.has_value();
  data.n_children = child_count(vertex);
  data.is_leaf = data.n_children == 0;
  data.is_branch_point = vertex.is_branch_point.value_or(false);
  data.path_distance = vertex.path_distance;
  // Path distance, degree and radius are copied as the tree holds them, and an absent value stays
  // absent.
  data.degree = vertex.degree;
  data.radius = vertex.radius;
  return data;
}

EdgeData edge_to_data(const m::Edge& edge) {
  return EdgeData{m::vertex_id_to_string(edge.vertex1), m::vertex_id_to_string(edge.vertex2)};
}

DendriteData dendrite_to_data(const m::Dendrite& tree) {
  DendriteData data;
  // Each list is reserved once, and the output keeps the tree's vertex and edge order.
  data.vertices.reserve(tree.vertices.size());
  for (const auto& vertex : tree.vertices) data.vertices.push_back(vertex_to_data(vertex));
  data.edges.reserve(tree.edges.size());
  for (const auto& edge : tree.edges) data.edges.push_back(edge_to_data(edge));
  return data;
}

// Uses the same derivations as vertex_to_data, without the parent, child count, degree or radius.
SubtreeVertexData subtree_vertex_data(const m::Vertex& vertex) {
  SubtreeVertexData data;
  data.id = m::vertex_id_to_string(vertex.id);
  data.x = vertex.x();
  data.y = vertex.y();
  data.z = vertex.z();
  data.is_root = !vertex.parent.has_value();
  data.is_leaf = child_count(vertex) == 0;
  data.is_branch_point = vertex.is_branch_point.value_or(false);
  data.path_distance = vertex.path_distance;
  return data;
}

SubtreeEdgeData subtree_edge_data(const m::Edge& edge) {
  // The length comes from the edge's own two stored positions through edge_length.
  return SubtreeEdgeData{m::vertex_id_to_string(edge.vertex1), m::vertex_id_to_string(edge.vertex2),
                         edge_length(edge)};
}

std::expected<CompartmentData, std::string> compartment_summary(const std::string& display_name,
                                                                const m::Dendrite& tree) {
  const TreeCounts counts = tree_counts(tree);
  CompartmentData data;
  data.dendrite_type = display_name;
  data.num_vertices = counts.num_vertices;
  data.num_edges = counts.num_edges;
  data.num_leaves = counts.num_leaves;
  data.num_branch_points = counts.num_branch_points;
  data.total_length = counts.total_length;
  auto node = m::quadric_info(tree.node_quadric_sum);
  // The node summary is tried first; if it fails, the complement sum is never summarised and the
  // node error is returned.
  if (!node) return std::unexpected(node.error());
  auto edge = m::quadric_info(tree.complement_quadric_sum);
  if (!edge) return std::unexpected(edge.error());
  data.node_quadric = *node;
  // Both quadrics are set only after both have succeeded, so a returned record always carries
  // both.
  data.edge_quadric = *edge;
  return data;
}

// Every key is written, in the page's order; see the header.

void to_json(ordered_json& j, const VertexData& v) {
  // Assigning a fresh object clears whatever j held before, and ordered_json keeps insertion
  // order, so these lines fix the key order.
  j = ordered_json::object();
  j["x"] = finite_or_null(v.x);
  j["y"] = finite_or_null(v.y);
  j["z"] = finite_or_null(v.z);
  j["id"] = v.id;
  j["parentId"] = or_null(v.parent_id);
  j["isRoot"] = v.is_root;
  j["isLeaf"] = v.is_leaf;
  j["isBranchPoint"] = v.is_branch_point;
  j["nChildren"] = v.n_children;
  j["pathDistance"] = or_null(v.path_distance);
  j["degree"] = or_null(v.degree);
  j["radius"] = or_null(v.radius);
}

void to_json(ordered_json& j, const EdgeData& e) {
  j = ordered_json::object();
  j["vertex1Id"] = e.vertex1_id;
  j["vertex2Id"] = e.vertex2_id;
}

void to_json(ordered_json& j, const DendriteData& d) {
  j = ordered_json::object();
  // Each vector converts element by element through the VertexData and EdgeData overloads above.
  j["vertices"] = d.vertices;
  j["edges"] = d.edges;
}

void to_json(ordered_json& j, const EigenvalueData& e) {
  j = ordered_json::object();
  j["eigenvalues"] = json_triple(e.eigenvalues);
  j["anisotropy"] = finite_or_null(e.anisotropy);
  j["planarity"] = finite_or_null(e.planarity);
  j["linearity"] = finite_or_null(e.linearity);
  j["trace"] = finite_or_null(e.trace);
  // These use the morphology-namespace converters at the end of this file, which argument lookup
  // finds.
  j["nodeQuadric"] = e.node_quadric;
  j["edgeQuadric"] = e.edge_quadric;
}

void to_json(ordered_json& j, const CompartmentData& c) {
  j = ordered_json::object();
  j["dendriteType"] = c.dendrite_type;
  j["numVertices"] = c.num_vertices;
  j["numEdges"] = c.num_edges;
  j["numLeaves"] = c.num_leaves;
  j["numBranchPoints"] = c.num_branch_points;
  j["totalLength"] = finite_or_null(c.total_length);
  // A missing quadric summary is written as null rather than left out, so the key is always
  // present.
  j["nodeQuadric"] = or_null(c.node_quadric);
  j["edgeQuadric"] = or_null(c.edge_quadric);
}

void to_json(ordered_json& j, const NeuronData& n) {
  j = ordered_json::object();
  j["availableTypes"] = n.available_types;
  j["compartments"] = n.compartments;
}

void to_json(ordered_json& j, const IntersectionInfo& i) {
  j = ordered_json::object();
  j["edge1Index"] = i.edge1_index;
  j["edge2Index"] = i.edge2_index;
  j["edge1Vertex1"] = i.edge1_vertex1;
  j["edge1Vertex2"] = i.edge1_vertex2;
  j["edge2Vertex1"] = i.edge2_vertex1;
  j["edge2Vertex2"] = i.edge2_vertex2;
  j["intersectionX"] = finite_or_null(i.intersection_x);
  j["intersectionY"] = finite_or_null(i.intersection_y);
  j["intersectionZ"] = finite_or_null(i.intersection_z);
}

void to_json(ordered_json& j, const DendriteSummary& s) {
  j = ordered_json::object();
  j["fileName"] = s.file_name;
  j["numVertices"] = s.num_vertices;
  j["numEdges"] = s.num_edges;
  j["numLeaves"] = s.num_leaves;
  j["numBranchPoints"] = s.num_branch_points;
  j["totalLength"] = finite_or_null(s.total_length);
}

void to_json(ordered_json& j, const DirectoryProcessResult& r) {
  j = ordered_json::object();
  j["totalFiles"] = r.total_files;
  j["successful"] = r.successful;
  j["failed"] = r.failed;
  j["dendriteSummaries"] = r.dendrite_summaries;
  // Error texts are written as a plain array of strings in their stored order.
  j["errors"] = r.errors;
}

void to_json(ordered_json& j, const SubtreeVertexData& v) {
  j = ordered_json::object();
  j["id"] = v.id;
  j["x"] = finite_or_null(v.x);
  j["y"] = finite_or_null(v.y);
  j["z"] = finite_or_null(v.z);
  j["isRoot"] = v.is_root;
  j["isLeaf"] = v.is_leaf;
  j["isBranchPoint"] = v.is_branch_point;
  j["pathDistance"] = or_null(v.path_distance);
}

void to_json(ordered_json& j, const SubtreeEdgeData& e) {
  j = ordered_json::object();
  j["vertex1Id"] = e.vertex1_id;
  j["vertex2Id"] = e.vertex2_id;
  // The length is the only number in a subtree edge, and it is null when non-finite.
  j["length"] = finite_or_null(e.length);
}

}  // namespace selvane::desktop

namespace selvane::morphology {

using desktop::finite_or_null;
using nlohmann::ordered_json;

// The matrix is written row by row, and every other double goes through finite_or_null.
void to_json(ordered_json& j, const QuadricInfoData& q) {
  j = ordered_json::object();
  j["matrix"] = desktop::json_matrix_rows(q.matrix);
  j["eigenvalues"] = desktop::json_triple(q.eigenvalues);
  j["trace"] = finite_or_null(q.trace);
  j["frobeniusNorm"] = finite_or_null(q.frobenius_norm);
  j["anisotropy"] = finite_or_null(q.anisotropy);
  j["planarity"] = finite_or_null(q.planarity);
  j["linearity"] = finite_or_null(q.linearity);
}

void to_json(ordered_json& j, const QuadricEigenvalueInfo& q) {
  j = ordered_json::object();
  j["eigenvalues"] = desktop::json_triple(q.eigenvalues);
  // Raw and normalized eigenvalues are both written as triples, with non-finite entries as null.
  j["normalizedEigenvalues"] = desktop::json_triple(q.normalized_eigenvalues);
  j["anisotropy"] = finite_or_null(q.anisotropy);
  j["planarity"] = finite_or_null(q.planarity);
  j["linearity"] = finite_or_null(q.linearity);
  j["trace"] = finite_or_null(q.trace);
}

}  // namespace selvane::morphology
