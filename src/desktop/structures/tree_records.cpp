/*
 * Turns morphology trees into the flat records and JSON text that the structure commands answer
 * with. The conversion functions copy vertices and edges into records, count leaves, branch points
 * and length, and build compartment summaries from the tree's two quadric sums. Every record's
 * JSON is written through shared field writers, so each key list exists once. The same writers
 * also write a tree's vertices and edges directly, without building records, and produce the same
 * text. The nlohmann to_json overloads get their value by writing that text and parsing it back,
 * and dendrite_text_bound gives a size to reserve before writing a whole tree.
 */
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

// A vertex with no child list counts as having zero children, so it is reported as a leaf.
std::uint64_t child_count(const m::Vertex& vertex) { return vertex.children ? vertex.children->size() : 0; }

}  // namespace

// Uses the two positions stored on the edge itself, not the current positions of its vertices; for
// example, (0,0,0) to (3,4,0) gives 5.
double edge_length(const m::Edge& edge) {
  const double dx = edge.position2[0] - edge.position1[0];
  const double dy = edge.position2[1] - edge.position1[1];
  const double dz = edge.position2[2] - edge.position1[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// JSON has no text for NaN or infinity, so those become null; 1.5 stays 1.5.
ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

// Leaves are vertices without children, and branch points come only from the stored flag, where a
// missing flag counts as false. The total length sums every listed edge, so an edge listed twice
// is counted twice. An empty tree adds nothing to the starting counts.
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
  // A vertex is a root exactly when it has no parent, so is_root is true only when parent_id is
  // left empty.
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

// The records keep the tree's order, so vertex i of the record is vertex i of the tree; each list
// is reserved once.
DendriteData dendrite_to_data(const m::Dendrite& tree) {
  DendriteData data;
  data.vertices.reserve(tree.vertices.size());
  for (const auto& vertex : tree.vertices) data.vertices.push_back(vertex_to_data(vertex));
  data.edges.reserve(tree.edges.size());
  for (const auto& edge : tree.edges) data.edges.push_back(edge_to_data(edge));
  return data;
}

// A subtree record keeps the position, flags and path distance but drops the parent, child count,
// degree and radius.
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

// The counts are filled first, but a record is returned only if both quadric infos succeed. The
// node quadric is checked first, so its error is the one reported when both fail.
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
  // Parsing the writer's own text means that to_json and write_json give the same keys in the same
  // order, since ordered_json keeps insertion order.
  JsonWriter writer;
  write_json(writer, record);
  return ordered_json::parse(std::move(writer).take());
}

// These overloads let nlohmann build an ordered_json from any record, always by way of
// written_json.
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
  // Digits go into the caller's buffer from its end backwards, so the returned view points into
  // that buffer and is valid only while it lives. The 40 bytes hold an id of up to 39 digits; for
  // example, 405 is stored as 5, 0, 4 from the right and read as "405".
  char* const end = buffer.data() + buffer.size();
  char* p = end;
  // Ids that fit in 64 bits take the cheaper 64-bit division path.
  if (id <= std::numeric_limits<std::uint64_t>::max()) {
    auto small = static_cast<std::uint64_t>(id);  // the common case, without 128-bit division
    // A do-while writes at least one digit, so id 0 becomes "0".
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
  // The buffer lives until the end of this call, which covers the writer's use of the view it is
  // given.
  std::array<char, 40> buffer;
  w.value(id_text(id, buffer));
}

void write_id_field(JsonWriter& w, std::string_view key, m::VertexId id) {
  w.key(key);
  write_id(w, id);
}

// An id is written as its decimal text, whether a record holds that text or a tree's vertex holds the
// number (which is then written from a buffer, without a string per id).
void write_id_field(JsonWriter& w, std::string_view key, const std::string& id) { w.field(key, id); }

template <class Id>
void write_id_field(JsonWriter& w, std::string_view key, const std::optional<Id>& id) {
  // An absent id still writes its key, with null, so every record has the same keys.
  if (id) {
    write_id_field(w, key, *id);
  } else {
    w.key(key);
    w.null();
  }
}

// The values of one vertex, edge or subtree record, by reference to a record or to a tree's vertex or
// edge; each record's keys are listed once, by the writers below.
template <class Id>
struct VertexFields {
  // Ids and optionals are held by reference, so a VertexFields must be used while the record or
  // vertex it was built from is alive. Id is std::string for records and VertexId for tree
  // vertices.
  double x, y, z;
  const Id& id;
  const std::optional<Id>& parent_id;
  bool is_root, is_leaf, is_branch_point;
  std::uint64_t n_children;
  const std::optional<double>& path_distance;
  const std::optional<std::uint64_t>& degree;
  const std::optional<double>& radius;
};

template <class Id>
void write_fields(JsonWriter& w, const VertexFields<Id>& v) {
  // This key order is the output order for both records and tree vertices, which is why the two
  // paths give identical text.
  w.begin_object();
  w.field("x", v.x);
  w.field("y", v.y);
  w.field("z", v.z);
  write_id_field(w, "id", v.id);
  write_id_field(w, "parentId", v.parent_id);
  w.field("isRoot", v.is_root);
  w.field("isLeaf", v.is_leaf);
  w.field("isBranchPoint", v.is_branch_point);
  w.field("nChildren", v.n_children);
  w.field("pathDistance", v.path_distance);
  w.field("degree", v.degree);
  w.field("radius", v.radius);
  w.end_object();
}

template <class Id>
struct SubtreeVertexFields {
  const Id& id;
  double x, y, z;
  bool is_root, is_leaf, is_branch_point;
  const std::optional<double>& path_distance;
};

template <class Id>
void write_fields(JsonWriter& w, const SubtreeVertexFields<Id>& v) {
  w.begin_object();
  // A subtree vertex puts "id" first, unlike a full vertex, which starts with its coordinates.
  write_id_field(w, "id", v.id);
  w.field("x", v.x);
  w.field("y", v.y);
  w.field("z", v.z);
  w.field("isRoot", v.is_root);
  w.field("isLeaf", v.is_leaf);
  w.field("isBranchPoint", v.is_branch_point);
  w.field("pathDistance", v.path_distance);
  w.end_object();
}

// An edge record; a subtree's edge also carries its length.
template <class Id>
void write_edge_fields(JsonWriter& w, const Id& vertex1, const Id& vertex2, std::optional<double> length) {
  // A length is written only when one is given, so plain edges have two keys and subtree edges
  // have three.
  w.begin_object();
  write_id_field(w, "vertex1Id", vertex1);
  write_id_field(w, "vertex2Id", vertex2);
  if (length) w.field("length", *length);
  w.end_object();
}

// A list under its key, each item written by `write_item`.
template <class Item, class WriteItem>
void write_list(JsonWriter& w, std::string_view key, const std::vector<Item>& items, WriteItem write_item) {
  // An empty vector gives the key with [].
  w.key(key);
  w.begin_array();
  for (const Item& item : items) write_item(w, item);
  w.end_array();
}

void write_texts(JsonWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  write_list(w, key, texts, [](JsonWriter& out, const std::string& text) { out.value(text); });
}

// The "vertices" and "edges" lists of a tree, from records or straight from the tree.
template <class Vertex, class Edge, class WriteVertex, class WriteEdge>
void write_lists(JsonWriter& w, const std::vector<Vertex>& vertices, const std::vector<Edge>& edges,
                 WriteVertex write_vertex, WriteEdge write_edge) {
  // Vertices are always written before edges.
  write_list(w, "vertices", vertices, write_vertex);
  write_list(w, "edges", edges, write_edge);
}

// The counts of a tree, as a compartment summary and a file summary both give them.
template <class Counts>
void write_count_fields(JsonWriter& w, const Counts& c) {
  // Shared by CompartmentData and DendriteSummary, so both use the same count keys.
  w.field("numVertices", c.num_vertices);
  w.field("numEdges", c.num_edges);
  w.field("numLeaves", c.num_leaves);
  w.field("numBranchPoints", c.num_branch_points);
  w.field("totalLength", c.total_length);
}

// The fixed text of one vertex and one edge record (keys, quotes, braces, a comma), and the longest
// values: nlohmann writes a double in at most 24 bytes, an id has at most 39 digits, a count 20.
constexpr std::string_view kVertexFrame =
    R"({"x":,"y":,"z":,"id":"","parentId":"","isRoot":false,"isLeaf":false,"isBranchPoint":false,)"
    R"("nChildren":,"pathDistance":,"degree":,"radius":},)";
// Each frame holds all the fixed characters of one record with every value empty. The flags are
// given as "false", the longer of the two literals, and the trailing comma covers the separator
// between items.
constexpr std::string_view kEdgeFrame = R"({"vertex1Id":"","vertex2Id":""},)";
// Adding the longest value for each slot to its frame gives an upper bound on the record's size. A
// null (4 bytes) fits in the room for a quoted id or a double.
constexpr std::size_t kDoubleBytes = 24;
constexpr std::size_t kIdBytes = 39;
constexpr std::size_t kCountBytes = 20;

}  // namespace

// Writes the same keys as write_vertex writes for a tree vertex, here taken from the record's
// stored strings.
void write_json(JsonWriter& w, const VertexData& v) {
  write_fields(w, VertexFields<std::string>{v.x, v.y, v.z, v.id, v.parent_id, v.is_root, v.is_leaf,
                                            v.is_branch_point, v.n_children, v.path_distance, v.degree,
                                            v.radius});
}

// A plain edge record has no length.
void write_json(JsonWriter& w, const EdgeData& e) { write_edge_fields(w, e.vertex1_id, e.vertex2_id, {}); }

void write_json(JsonWriter& w, const DendriteData& d) {
  w.begin_object();
  write_lists(w, d.vertices, d.edges, [](JsonWriter& out, const VertexData& v) { write_json(out, v); },
              [](JsonWriter& out, const EdgeData& e) { write_json(out, e); });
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

// Missing quadrics are written as null. compartment_summary always sets both.
void write_json(JsonWriter& w, const CompartmentData& c) {
  w.begin_object();
  w.field("dendriteType", c.dendrite_type);
  write_count_fields(w, c);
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

// Type names come first, then one compartment object per summary, in vector order.
void write_json(JsonWriter& w, const NeuronData& n) {
  w.begin_object();
  write_texts(w, "availableTypes", n.available_types);
  write_list(w, "compartments", n.compartments,
             [](JsonWriter& out, const CompartmentData& c) { write_json(out, c); });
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
  write_count_fields(w, s);
  w.end_object();
}

void write_json(JsonWriter& w, const DirectoryProcessResult& r) {
  w.begin_object();
  w.field("totalFiles", r.total_files);
  w.field("successful", r.successful);
  w.field("failed", r.failed);
  write_list(w, "dendriteSummaries", r.dendrite_summaries,
             [](JsonWriter& out, const DendriteSummary& s) { write_json(out, s); });
  write_texts(w, "errors", r.errors);
  w.end_object();
}

void write_json(JsonWriter& w, const SubtreeVertexData& v) {
  write_fields(w, SubtreeVertexFields<std::string>{v.id, v.x, v.y, v.z, v.is_root, v.is_leaf, v.is_branch_point,
                                                   v.path_distance});
}

void write_json(JsonWriter& w, const SubtreeEdgeData& e) {
  write_edge_fields(w, e.vertex1_id, e.vertex2_id, e.length);
}

// Each row of the matrix is written as a three-number array inside an outer array.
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

// Writes straight from the tree, giving the same text as vertex_to_data followed by write_json,
// but without a string per id. The child count is read once and used for both isLeaf and
// nChildren.
void write_vertex(JsonWriter& w, const m::Vertex& vertex) {
  const std::uint64_t children = child_count(vertex);
  write_fields(w, VertexFields<m::VertexId>{vertex.x(), vertex.y(), vertex.z(), vertex.id, vertex.parent,
                                            !vertex.parent.has_value(), children == 0,
                                            vertex.is_branch_point.value_or(false), children,
                                            vertex.path_distance, vertex.degree, vertex.radius});
}

void write_edge(JsonWriter& w, const m::Edge& edge) { write_edge_fields(w, edge.vertex1, edge.vertex2, {}); }

namespace {

// An id as its text in `texts`, else as write_id writes it.
struct NamedId {
  // The reference to texts must outlive the NamedId, which lives only during one write.
  m::VertexId id;
  const VertexIdTexts& texts;
};

void write_id_field(JsonWriter& w, std::string_view key, const NamedId& named) {
  // Ids found in texts are written with that text. All other ids are written as decimal, the same
  // as when no texts are given.
  const auto text = named.texts.find(named.id);
  if (text == named.texts.end()) {
    write_id_field(w, key, named.id);
  } else {
    w.field(key, text->second);
  }
}

}  // namespace

// An empty map means every id is written as decimal.
void write_subtree_vertex(JsonWriter& w, const m::Vertex& vertex) { write_subtree_vertex_named(w, vertex, {}); }

void write_subtree_vertex_named(JsonWriter& w, const m::Vertex& vertex, const VertexIdTexts& texts) {
  write_fields(w, SubtreeVertexFields<NamedId>{NamedId{vertex.id, texts}, vertex.x(), vertex.y(), vertex.z(),
                                               !vertex.parent.has_value(), child_count(vertex) == 0,
                                               vertex.is_branch_point.value_or(false), vertex.path_distance});
}

void write_subtree_edge(JsonWriter& w, const m::Edge& edge) { write_subtree_edge_named(w, edge, {}); }

void write_subtree_edge_named(JsonWriter& w, const m::Edge& edge, const VertexIdTexts& texts) {
  // The length comes from the positions stored on the edge, as in edge_length.
  write_edge_fields(w, NamedId{edge.vertex1, texts}, NamedId{edge.vertex2, texts}, edge_length(edge));
}

void write_dendrite_lists(JsonWriter& w, const m::Dendrite& tree) {
  write_lists(w, tree.vertices, tree.edges, write_vertex, write_edge);
}

void write_dendrite(JsonWriter& w, const m::Dendrite& tree) {
  w.begin_object();
  write_dendrite_lists(w, tree);
  w.end_object();
}

std::size_t dendrite_text_bound(const m::Dendrite& tree) {
  // Per vertex there are five doubles (x, y, z, pathDistance, radius), two ids (id, parentId) and
  // two counts (nChildren, degree).
  constexpr std::size_t vertex = kVertexFrame.size() + 5 * kDoubleBytes + 2 * kIdBytes + 2 * kCountBytes;
  constexpr std::size_t edge = kEdgeFrame.size() + 2 * kIdBytes;
  constexpr std::string_view lists = R"({"vertices":[],"edges":[]})";
  // For example, the list frame is 26 bytes, so an empty tree gives 26. Each edge adds 32 frame
  // bytes plus 78 for two ids, which is 110.
  return lists.size() + tree.vertices.size() * vertex + tree.edges.size() * edge;
}

}  // namespace selvane::desktop

namespace selvane::morphology {

using nlohmann::ordered_json;

// Defined in morphology, where the quadric types live, so nlohmann finds these by
// argument-dependent lookup; the text still comes from the desktop writers.
void to_json(ordered_json& j, const QuadricInfoData& q) { j = desktop::written_json(q); }

void to_json(ordered_json& j, const QuadricEigenvalueInfo& q) { j = desktop::written_json(q); }

}  // namespace selvane::morphology
