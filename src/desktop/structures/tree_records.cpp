#include "desktop/structures/tree_records.h"

#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/json_values.h"
#include "desktop/json_writer.h"

#include "morphology/quadric.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

using nlohmann::ordered_json;
namespace m = selvane::morphology;

namespace {

std::uint64_t child_count(const m::Vertex& vertex) { return vertex.children ? vertex.children->size() : 0; }

}  // namespace

double edge_length(const m::Edge& edge) {
  const double dx = edge.position2[0] - edge.position1[0];
  const double dy = edge.position2[1] - edge.position1[1];
  const double dz = edge.position2[2] - edge.position1[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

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
  data.is_root = !vertex.parent.has_value();
  data.n_children = child_count(vertex);
  data.is_leaf = data.n_children == 0;
  data.is_branch_point = vertex.is_branch_point.value_or(false);
  data.path_distance = vertex.path_distance;
  data.degree = vertex.degree;
  data.radius = vertex.radius;
  return data;
}

EdgeData edge_to_data(const m::Edge& edge) {
  return EdgeData{m::vertex_id_to_string(edge.vertex1), m::vertex_id_to_string(edge.vertex2)};
}

DendriteData dendrite_to_data(const m::Dendrite& tree) {
  DendriteData data;
  data.vertices.reserve(tree.vertices.size());
  for (const auto& vertex : tree.vertices) data.vertices.push_back(vertex_to_data(vertex));
  data.edges.reserve(tree.edges.size());
  for (const auto& edge : tree.edges) data.edges.push_back(edge_to_data(edge));
  return data;
}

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
  if (!node) return std::unexpected(node.error());
  auto edge = m::quadric_info(tree.complement_quadric_sum);
  if (!edge) return std::unexpected(edge.error());
  data.node_quadric = *node;
  data.edge_quadric = *edge;
  return data;
}

// Every record's keys are listed once, by its write_json below; its JSON value is that text read back
// (the numbers are written in a form that reads back to the same double).
template <class Record>
ordered_json written_json(const Record& record) {
  JsonWriter writer;
  write_json(writer, record);
  return ordered_json::parse(std::move(writer).take());
}

void to_json(ordered_json& j, const VertexData& r) { j = written_json(r); }
void to_json(ordered_json& j, const EdgeData& r) { j = written_json(r); }
void to_json(ordered_json& j, const DendriteData& r) { j = written_json(r); }
void to_json(ordered_json& j, const EigenvalueData& r) { j = written_json(r); }
void to_json(ordered_json& j, const CompartmentData& r) { j = written_json(r); }
void to_json(ordered_json& j, const NeuronData& r) { j = written_json(r); }
void to_json(ordered_json& j, const IntersectionInfo& r) { j = written_json(r); }
void to_json(ordered_json& j, const DendriteSummary& r) { j = written_json(r); }
void to_json(ordered_json& j, const DirectoryProcessResult& r) { j = written_json(r); }
void to_json(ordered_json& j, const SubtreeVertexData& r) { j = written_json(r); }
void to_json(ordered_json& j, const SubtreeEdgeData& r) { j = written_json(r); }

namespace {

void write_triple(JsonWriter& w, const std::array<double, 3>& values) {
  w.begin_array();
  for (double v : values) w.value(v);
  w.end_array();
}

// The decimal text of an id, as vertex_id_to_string writes it, in the buffer.
std::string_view id_text(m::VertexId id, std::array<char, 40>& buffer) {
  char* const end = buffer.data() + buffer.size();
  char* p = end;
  if (id <= std::numeric_limits<std::uint64_t>::max()) {
    auto small = static_cast<std::uint64_t>(id);  // the common case, without 128-bit division
    do {
      *--p = static_cast<char>('0' + small % 10);
      small /= 10;
    } while (small != 0);
  } else {
    do {
      *--p = static_cast<char>('0' + static_cast<int>(id % 10));
      id /= 10;
    } while (id != 0);
  }
  return {p, static_cast<std::size_t>(end - p)};
}

void write_id(JsonWriter& w, m::VertexId id) {
  std::array<char, 40> buffer;
  w.value(id_text(id, buffer));
}

void write_id_field(JsonWriter& w, std::string_view key, m::VertexId id) {
  w.key(key);
  write_id(w, id);
}

// The fixed text of one vertex and one edge record (keys, quotes, braces, a comma), and the longest
// values: nlohmann writes a double in at most 24 bytes, an id has at most 39 digits, a count 20.
constexpr std::string_view kVertexFrame =
    R"({"x":,"y":,"z":,"id":"","parentId":"","isRoot":false,"isLeaf":false,"isBranchPoint":false,)"
    R"("nChildren":,"pathDistance":,"degree":,"radius":},)";
constexpr std::string_view kEdgeFrame = R"({"vertex1Id":"","vertex2Id":""},)";
constexpr std::size_t kDoubleBytes = 24;
constexpr std::size_t kIdBytes = 39;
constexpr std::size_t kCountBytes = 20;

}  // namespace

void write_json(JsonWriter& w, const VertexData& v) {
  w.begin_object();
  w.field("x", v.x);
  w.field("y", v.y);
  w.field("z", v.z);
  w.field("id", v.id);
  w.field("parentId", v.parent_id);
  w.field("isRoot", v.is_root);
  w.field("isLeaf", v.is_leaf);
  w.field("isBranchPoint", v.is_branch_point);
  w.field("nChildren", v.n_children);
  w.field("pathDistance", v.path_distance);
  w.field("degree", v.degree);
  w.field("radius", v.radius);
  w.end_object();
}

void write_json(JsonWriter& w, const EdgeData& e) {
  w.begin_object();
  w.field("vertex1Id", e.vertex1_id);
  w.field("vertex2Id", e.vertex2_id);
  w.end_object();
}

void write_json(JsonWriter& w, const DendriteData& d) {
  w.begin_object();
  w.key("vertices");
  w.begin_array();
  for (const VertexData& v : d.vertices) write_json(w, v);
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const EdgeData& e : d.edges) write_json(w, e);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const EigenvalueData& e) {
  w.begin_object();
  w.key("eigenvalues");
  write_triple(w, e.eigenvalues);
  w.field("anisotropy", e.anisotropy);
  w.field("planarity", e.planarity);
  w.field("linearity", e.linearity);
  w.field("trace", e.trace);
  w.key("nodeQuadric");
  write_json(w, e.node_quadric);
  w.key("edgeQuadric");
  write_json(w, e.edge_quadric);
  w.end_object();
}

void write_json(JsonWriter& w, const CompartmentData& c) {
  w.begin_object();
  w.field("dendriteType", c.dendrite_type);
  w.field("numVertices", c.num_vertices);
  w.field("numEdges", c.num_edges);
  w.field("numLeaves", c.num_leaves);
  w.field("numBranchPoints", c.num_branch_points);
  w.field("totalLength", c.total_length);
  w.key("nodeQuadric");
  if (c.node_quadric) {
    write_json(w, *c.node_quadric);
  } else {
    w.null();
  }
  w.key("edgeQuadric");
  if (c.edge_quadric) {
    write_json(w, *c.edge_quadric);
  } else {
    w.null();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const NeuronData& n) {
  w.begin_object();
  w.key("availableTypes");
  w.begin_array();
  for (const std::string& type : n.available_types) w.value(type);
  w.end_array();
  w.key("compartments");
  w.begin_array();
  for (const CompartmentData& c : n.compartments) write_json(w, c);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const IntersectionInfo& i) {
  w.begin_object();
  w.field("edge1Index", i.edge1_index);
  w.field("edge2Index", i.edge2_index);
  w.field("edge1Vertex1", i.edge1_vertex1);
  w.field("edge1Vertex2", i.edge1_vertex2);
  w.field("edge2Vertex1", i.edge2_vertex1);
  w.field("edge2Vertex2", i.edge2_vertex2);
  w.field("intersectionX", i.intersection_x);
  w.field("intersectionY", i.intersection_y);
  w.field("intersectionZ", i.intersection_z);
  w.end_object();
}

void write_json(JsonWriter& w, const DendriteSummary& s) {
  w.begin_object();
  w.field("fileName", s.file_name);
  w.field("numVertices", s.num_vertices);
  w.field("numEdges", s.num_edges);
  w.field("numLeaves", s.num_leaves);
  w.field("numBranchPoints", s.num_branch_points);
  w.field("totalLength", s.total_length);
  w.end_object();
}

void write_json(JsonWriter& w, const DirectoryProcessResult& r) {
  w.begin_object();
  w.field("totalFiles", r.total_files);
  w.field("successful", r.successful);
  w.field("failed", r.failed);
  w.key("dendriteSummaries");
  w.begin_array();
  for (const DendriteSummary& s : r.dendrite_summaries) write_json(w, s);
  w.end_array();
  w.key("errors");
  w.begin_array();
  for (const std::string& error : r.errors) w.value(error);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const SubtreeVertexData& v) {
  w.begin_object();
  w.field("id", v.id);
  w.field("x", v.x);
  w.field("y", v.y);
  w.field("z", v.z);
  w.field("isRoot", v.is_root);
  w.field("isLeaf", v.is_leaf);
  w.field("isBranchPoint", v.is_branch_point);
  w.field("pathDistance", v.path_distance);
  w.end_object();
}

void write_json(JsonWriter& w, const SubtreeEdgeData& e) {
  w.begin_object();
  w.field("vertex1Id", e.vertex1_id);
  w.field("vertex2Id", e.vertex2_id);
  w.field("length", e.length);
  w.end_object();
}

void write_json(JsonWriter& w, const QuadricInfoData& q) {
  w.begin_object();
  w.key("matrix");
  w.begin_array();
  for (const auto& row : q.matrix) write_triple(w, row);
  w.end_array();
  w.key("eigenvalues");
  write_triple(w, q.eigenvalues);
  w.field("trace", q.trace);
  w.field("frobeniusNorm", q.frobenius_norm);
  w.field("anisotropy", q.anisotropy);
  w.field("planarity", q.planarity);
  w.field("linearity", q.linearity);
  w.end_object();
}

void write_json(JsonWriter& w, const QuadricEigenvalueInfo& q) {
  w.begin_object();
  w.key("eigenvalues");
  write_triple(w, q.eigenvalues);
  w.key("normalizedEigenvalues");
  write_triple(w, q.normalized_eigenvalues);
  w.field("anisotropy", q.anisotropy);
  w.field("planarity", q.planarity);
  w.field("linearity", q.linearity);
  w.field("trace", q.trace);
  w.end_object();
}

void write_vertex(JsonWriter& w, const m::Vertex& vertex) {
  const std::uint64_t children = child_count(vertex);
  w.begin_object();
  w.field("x", vertex.x());
  w.field("y", vertex.y());
  w.field("z", vertex.z());
  write_id_field(w, "id", vertex.id);
  w.key("parentId");
  if (vertex.parent) {
    write_id(w, *vertex.parent);
  } else {
    w.null();
  }
  w.field("isRoot", !vertex.parent.has_value());
  w.field("isLeaf", children == 0);
  w.field("isBranchPoint", vertex.is_branch_point.value_or(false));
  w.field("nChildren", children);
  w.field("pathDistance", vertex.path_distance);
  w.field("degree", vertex.degree);
  w.field("radius", vertex.radius);
  w.end_object();
}

void write_edge(JsonWriter& w, const m::Edge& edge) {
  w.begin_object();
  write_id_field(w, "vertex1Id", edge.vertex1);
  write_id_field(w, "vertex2Id", edge.vertex2);
  w.end_object();
}

namespace {

// An id as its text in `texts`, else as write_id writes it.
void write_named_id_field(JsonWriter& w, std::string_view key, m::VertexId id, const VertexIdTexts& texts) {
  const auto named = texts.find(id);
  if (named == texts.end()) {
    write_id_field(w, key, id);
  } else {
    w.field(key, named->second);
  }
}

}  // namespace

void write_subtree_vertex(JsonWriter& w, const m::Vertex& vertex) { write_subtree_vertex_named(w, vertex, {}); }

void write_subtree_vertex_named(JsonWriter& w, const m::Vertex& vertex, const VertexIdTexts& texts) {
  w.begin_object();
  write_named_id_field(w, "id", vertex.id, texts);
  w.field("x", vertex.x());
  w.field("y", vertex.y());
  w.field("z", vertex.z());
  w.field("isRoot", !vertex.parent.has_value());
  w.field("isLeaf", child_count(vertex) == 0);
  w.field("isBranchPoint", vertex.is_branch_point.value_or(false));
  w.field("pathDistance", vertex.path_distance);
  w.end_object();
}

void write_subtree_edge(JsonWriter& w, const m::Edge& edge) { write_subtree_edge_named(w, edge, {}); }

void write_subtree_edge_named(JsonWriter& w, const m::Edge& edge, const VertexIdTexts& texts) {
  w.begin_object();
  write_named_id_field(w, "vertex1Id", edge.vertex1, texts);
  write_named_id_field(w, "vertex2Id", edge.vertex2, texts);
  w.field("length", edge_length(edge));
  w.end_object();
}

void write_dendrite_lists(JsonWriter& w, const m::Dendrite& tree) {
  w.key("vertices");
  w.begin_array();
  for (const m::Vertex& vertex : tree.vertices) write_vertex(w, vertex);
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const m::Edge& edge : tree.edges) write_edge(w, edge);
  w.end_array();
}

void write_dendrite(JsonWriter& w, const m::Dendrite& tree) {
  w.begin_object();
  write_dendrite_lists(w, tree);
  w.end_object();
}

std::size_t dendrite_text_bound(const m::Dendrite& tree) {
  constexpr std::size_t vertex = kVertexFrame.size() + 5 * kDoubleBytes + 2 * kIdBytes + 2 * kCountBytes;
  constexpr std::size_t edge = kEdgeFrame.size() + 2 * kIdBytes;
  constexpr std::string_view lists = R"({"vertices":[],"edges":[]})";
  return lists.size() + tree.vertices.size() * vertex + tree.edges.size() * edge;
}

}  // namespace selvane::desktop

namespace selvane::morphology {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const QuadricInfoData& q) { j = desktop::written_json(q); }

void to_json(ordered_json& j, const QuadricEigenvalueInfo& q) { j = desktop::written_json(q); }

}  // namespace selvane::morphology
