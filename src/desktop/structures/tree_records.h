#pragma once
// The records in which trees, quadric summaries and the results of the structure commands cross the
// command boundary. Plain structs; their JSON conversion sits beside them and writes every key in the
// page's order, absent optionals and non-finite numbers as null, and vertex ids as decimal text.
// The database and analysis commands fill the same records from their own data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "morphology/matrix.h"
#include "morphology/quadric.h"
#include "morphology/tree.h"

namespace selvane::desktop {

struct VertexData {
  double x = 0, y = 0, z = 0;
  std::string id;                        // decimal text of the VertexId
  std::optional<std::string> parent_id;  // none for a root
  bool is_root = false;
  bool is_leaf = false;
  bool is_branch_point = false;
  std::uint64_t n_children = 0;
  std::optional<double> path_distance;
  std::optional<std::uint64_t> degree;
  std::optional<double> radius;
};

struct EdgeData {
  std::string vertex1_id;  // parent end
  std::string vertex2_id;  // child end
};

struct DendriteData {
  std::vector<VertexData> vertices;
  std::vector<EdgeData> edges;
};

// The quadric summaries are the library's own records (morphology/quadric.h); their JSON form is here.
using morphology::QuadricEigenvalueInfo;
using morphology::QuadricInfoData;

// Top-level values repeat those of the node quadric.
struct EigenvalueData {
  std::array<double, 3> eigenvalues{};
  double anisotropy = 0;
  double planarity = 0;
  double linearity = 0;
  double trace = 0;
  QuadricEigenvalueInfo node_quadric;
  QuadricEigenvalueInfo edge_quadric;
};

struct CompartmentData {
  std::string dendrite_type;  // display name: "Soma", "Axon", "Basal Dendrite", "Apical Dendrite"
  std::uint64_t num_vertices = 0;
  std::uint64_t num_edges = 0;
  std::uint64_t num_leaves = 0;
  std::uint64_t num_branch_points = 0;
  double total_length = 0;  // micrometres
  std::optional<QuadricInfoData> node_quadric;
  std::optional<QuadricInfoData> edge_quadric;
};

struct NeuronData {
  std::vector<std::string> available_types;  // short names: "Soma", "Axon", "Basal", "Apical"
  std::vector<CompartmentData> compartments;
};

struct IntersectionInfo {
  std::uint64_t edge1_index = 0;
  std::uint64_t edge2_index = 0;  // always greater than edge1_index
  std::string edge1_vertex1;
  std::string edge1_vertex2;
  std::string edge2_vertex1;
  std::string edge2_vertex2;
  double intersection_x = 0;  // midpoint of the two closest points
  double intersection_y = 0;
  double intersection_z = 0;
};

struct DendriteSummary {
  std::string file_name;
  std::uint64_t num_vertices = 0;
  std::uint64_t num_edges = 0;
  std::uint64_t num_leaves = 0;
  std::uint64_t num_branch_points = 0;
  double total_length = 0;
};

struct DirectoryProcessResult {
  std::uint64_t total_files = 0;
  std::uint64_t successful = 0;
  std::uint64_t failed = 0;
  std::vector<DendriteSummary> dendrite_summaries;
  std::vector<std::string> errors;  // "{file name}: {error text}"
};

struct SubtreeVertexData {
  std::string id;
  double x = 0, y = 0, z = 0;
  bool is_root = false;
  bool is_leaf = false;
  bool is_branch_point = false;
  std::optional<double> path_distance;
};

struct SubtreeEdgeData {
  std::string vertex1_id;
  std::string vertex2_id;
  double length = 0;  // micrometres, from position1 to position2
};

// The counts and total length shared by CompartmentData and DendriteSummary.
struct TreeCounts {
  std::uint64_t num_vertices = 0;
  std::uint64_t num_edges = 0;
  std::uint64_t num_leaves = 0;         // no children (list absent or empty)
  std::uint64_t num_branch_points = 0;  // branch-point flag set and true
  double total_length = 0;              // sum of edge lengths; 0 without edges
};
TreeCounts tree_counts(const morphology::Dendrite& tree);

VertexData vertex_to_data(const morphology::Vertex& vertex);
EdgeData edge_to_data(const morphology::Edge& edge);
// One VertexData per vertex, then one EdgeData per edge, both in the tree's order.
DendriteData dendrite_to_data(const morphology::Dendrite& tree);

SubtreeVertexData subtree_vertex_data(const morphology::Vertex& vertex);
SubtreeEdgeData subtree_edge_data(const morphology::Edge& edge);

// Counts plus quadric_info of the tree's nodeQuadricSum and complementQuadricSum; the first failing
// summary's text is passed on.
std::expected<CompartmentData, std::string> compartment_summary(const std::string& display_name,
                                                                const morphology::Dendrite& tree);

void to_json(nlohmann::ordered_json& j, const VertexData& v);
void to_json(nlohmann::ordered_json& j, const EdgeData& e);
void to_json(nlohmann::ordered_json& j, const DendriteData& d);
void to_json(nlohmann::ordered_json& j, const EigenvalueData& e);
void to_json(nlohmann::ordered_json& j, const CompartmentData& c);
void to_json(nlohmann::ordered_json& j, const NeuronData& n);
void to_json(nlohmann::ordered_json& j, const IntersectionInfo& i);
void to_json(nlohmann::ordered_json& j, const DendriteSummary& s);
void to_json(nlohmann::ordered_json& j, const DirectoryProcessResult& r);
void to_json(nlohmann::ordered_json& j, const SubtreeVertexData& v);
void to_json(nlohmann::ordered_json& j, const SubtreeEdgeData& e);

// The same text as the to_json above, written straight into a JsonWriter (json_writer.h) for the
// answers that are written rather than built as JSON.
class JsonWriter;
void write_json(JsonWriter& w, const VertexData& v);
void write_json(JsonWriter& w, const EdgeData& e);
void write_json(JsonWriter& w, const DendriteData& d);
void write_json(JsonWriter& w, const EigenvalueData& e);
void write_json(JsonWriter& w, const CompartmentData& c);
void write_json(JsonWriter& w, const NeuronData& n);
void write_json(JsonWriter& w, const IntersectionInfo& i);
void write_json(JsonWriter& w, const DendriteSummary& s);
void write_json(JsonWriter& w, const DirectoryProcessResult& r);
void write_json(JsonWriter& w, const SubtreeVertexData& v);
void write_json(JsonWriter& w, const SubtreeEdgeData& e);
void write_json(JsonWriter& w, const QuadricInfoData& q);
void write_json(JsonWriter& w, const QuadricEigenvalueInfo& q);

// A tree written as its DendriteData (dendrite_to_data) would be, without building the records:
// write_dendrite writes the whole object, write_dendrite_lists only its "vertices" and "edges" keys
// into the object the caller has open. The vertex and edge writers write one record each.
void write_dendrite(JsonWriter& w, const morphology::Dendrite& tree);
void write_dendrite_lists(JsonWriter& w, const morphology::Dendrite& tree);
void write_vertex(JsonWriter& w, const morphology::Vertex& vertex);          // as vertex_to_data
void write_edge(JsonWriter& w, const morphology::Edge& edge);                // as edge_to_data
// Texts to write for vertex ids in place of their decimal form (a stored neuron's own id texts).
using VertexIdTexts = std::unordered_map<morphology::VertexId, std::string, morphology::VertexIdHash>;
void write_subtree_vertex(JsonWriter& w, const morphology::Vertex& vertex);  // as subtree_vertex_data
void write_subtree_edge(JsonWriter& w, const morphology::Edge& edge);        // as subtree_edge_data
// The same, an id that `texts` holds written as its text.
void write_subtree_vertex_named(JsonWriter& w, const morphology::Vertex& vertex, const VertexIdTexts& texts);
void write_subtree_edge_named(JsonWriter& w, const morphology::Edge& edge, const VertexIdTexts& texts);
// The most bytes write_dendrite_lists can write for the tree, so the text can be reserved once.
std::size_t dendrite_text_bound(const morphology::Dendrite& tree);
// The length of the edge, in micrometres, as the records compute it.
double edge_length(const morphology::Edge& edge);

}  // namespace selvane::desktop

// Beside the library's records so that the JSON writer finds them; the library itself knows no JSON.
namespace selvane::morphology {
void to_json(nlohmann::ordered_json& j, const QuadricInfoData& q);
void to_json(nlohmann::ordered_json& j, const QuadricEigenvalueInfo& q);
}  // namespace selvane::morphology
