#pragma once
// Stored records: plain values, one per table row. The id is absent in a record made for insertion
// and present in every record read back.
#include <cstdint>
#include <optional>
#include <string>

#include "morphology/matrix.h"

namespace selvane::desktop {

struct NeuronRecord {
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
  std::optional<std::string> source_file;
  std::optional<std::string> date_imported;  // set by the database; never written
  std::optional<std::string> metadata;       // JSON object text
  bool is_active = true;

  bool operator==(const NeuronRecord&) const = default;
};

struct DendriticStructureRecord {
  std::optional<std::int64_t> id;
  std::int64_t neuron_id = 0;
  std::string name;
  std::optional<std::string> structure_type;
  std::optional<std::string> root_vertex_id;
  std::int64_t num_vertices = 0;
  std::int64_t num_edges = 0;
  double total_length = 0.0;
  std::int64_t max_branch_order = 0;
  std::optional<std::string> date_created;  // set by the database; never written
  bool is_visible = true;
  std::string color = "#4682b4";

  bool operator==(const DendriticStructureRecord&) const = default;
};

// Whether a stored structure type names the whole tree ("full", "full_tree", or no type at all);
// every other type is a compartment.
inline bool is_whole_tree_type(const std::optional<std::string>& structure_type) {
  return !structure_type || *structure_type == "full" || *structure_type == "full_tree";
}

struct VertexRecord {
  std::string id;  // "S-V": structure id, hyphen, vertex id
  std::int64_t structure_id = 0;
  double x = 0, y = 0, z = 0;
  std::optional<double> radius;
  std::optional<std::string> parent_id;
  std::optional<std::int64_t> degree;
  std::optional<bool> is_branch_point;
  std::optional<double> path_distance;
  std::optional<std::int64_t> swc_type;

  bool operator==(const VertexRecord&) const = default;
};

struct EdgeRecord {
  std::optional<std::int64_t> id;
  std::int64_t structure_id = 0;
  std::string vertex1_id;
  std::string vertex2_id;
  std::optional<double> length;

  bool operator==(const EdgeRecord&) const = default;
};

struct QuadricMatrixRecord {
  std::optional<std::int64_t> id;
  std::string entity_type;  // "vertex", "edge", "structure_node", "structure_edge", "structure_y_edge"
  std::string entity_id;
  morphology::Mat3 matrix{};  // row-major
  std::optional<double> eigenvalue_1;
  std::optional<double> eigenvalue_2;
  std::optional<double> eigenvalue_3;

  bool operator==(const QuadricMatrixRecord&) const = default;
};

struct PersistentQuadricRecord {
  std::optional<std::int64_t> id;
  std::int64_t structure_id = 0;
  double time_step = 0;
  std::string quadric_mode;  // "complement" or "direction"
  morphology::Mat3 matrix{};
  std::optional<double> eigenvalue_1;
  std::optional<double> eigenvalue_2;
  std::optional<double> eigenvalue_3;

  bool operator==(const PersistentQuadricRecord&) const = default;
};

struct PathPersistentQuadricRecord {
  std::optional<std::int64_t> id;
  std::int64_t structure_id = 0;
  std::int64_t path_index = 0;
  std::int64_t path_depth = 0;
  std::optional<std::int64_t> parent_path_index;
  std::string criterion;
  std::string quadric_mode;
  double time_step = 0;
  morphology::Mat3 matrix{};
  std::optional<double> eigenvalue_1;
  std::optional<double> eigenvalue_2;
  std::optional<double> eigenvalue_3;
  std::optional<std::string> source_compartment;

  bool operator==(const PathPersistentQuadricRecord&) const = default;
};

}  // namespace selvane::desktop
