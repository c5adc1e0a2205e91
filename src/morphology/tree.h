#pragma once
// The in-memory model of a reconstruction: samples, vertices, edges, trees (Dendrite) and neurons.
// Positions are in micrometres. Trees are values; copies share their (immutable) points.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morphology/matrix.h"
#include "morphology/vertex_id.h"

namespace selvane::morphology {

// One data line of an SWC file.
struct SwcSample {
  std::int32_t id = 0;
  std::int32_t type = 0;
  double x = 0, y = 0, z = 0;
  double radius = 0;
  std::int32_t parent = -1;  // exactly -1 means none; any other value names a parent
  std::uint32_t line = 0;    // line of the file it was read from (from 1); 0 when not read from a file
};

struct SharedPoint {
  double x = 0, y = 0, z = 0;
};
using PointRef = std::shared_ptr<const SharedPoint>;

inline PointRef make_point(double x, double y, double z) {
  return std::make_shared<const SharedPoint>(SharedPoint{x, y, z});
}

// The point (0, 0, 0) shared by every vertex made without a position of its own.
const PointRef& origin_point();

struct Vertex {
  VertexId id = 0;
  std::optional<VertexId> parent;
  std::optional<std::vector<VertexId>> children;  // none: no child was ever added
  PointRef position = origin_point();
  std::optional<double> radius;
  std::optional<std::uint64_t> degree;
  std::optional<bool> is_branch_point;
  std::optional<double> path_distance;
  std::optional<Mat3> node_quadric;
  std::optional<Mat3> second_quadric;

  double x() const { return position->x; }
  double y() const { return position->y; }
  double z() const { return position->z; }
};

struct Edge {
  std::optional<Mat3> complement_quadric;  // L (I - d d^T)
  std::optional<Mat3> direction_quadric;   // L d d^T
  VertexId vertex1 = 0;                    // parent end
  VertexId vertex2 = 0;                    // child end
  Vec3 position1{};
  Vec3 position2{};
};

struct Dendrite {
  std::vector<Vertex> vertices;
  std::vector<Edge> edges;
  Mat3 node_quadric_sum{};
  Mat3 complement_quadric_sum{};
  Mat3 second_quadric_sum{};
  Mat3 direction_quadric_sum{};
};

struct NeuronMetadata {
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
  std::optional<std::string> cell_type;
  std::optional<std::string> description;
  std::map<std::string, std::string> extra;
};

struct Neuron {
  std::string name;
  std::string source_path;
  NeuronMetadata metadata;
  std::optional<Dendrite> soma;
  std::optional<Dendrite> axon;
  std::optional<Dendrite> basal_dendrite;
  std::optional<Dendrite> apical_dendrite;
};

// Takes both lists over, fills every vertex's path distance and computes the four sums.
Dendrite assemble_dendrite(std::vector<Vertex> vertices, std::vector<Edge> edges);

// The same for a caller that has resolved the parents already: the ids are unique and parent_of[i]
// is the list position of vertex i's parent, or vertices.size() when it has none in the list.
Dendrite assemble_dendrite(std::vector<Vertex> vertices, std::vector<Edge> edges,
                           const std::vector<std::size_t>& parent_of);

// Records a child (no repeats) and updates degree and is_branch_point.
void add_child(Vertex& vertex, VertexId child);

// Gives the vertex a new point; copies made before keep the old one.
void set_vertex_position(Vertex& vertex, double x, double y, double z);

// The complement L (I - d d^T) and direction L d d^T quadrics of the edge from p1 (parent) to p2
// (child). Coincident ends (L = 0) give zero matrices, the limit of both as L tends to zero.
struct EdgeQuadrics {
  Mat3 complement;
  Mat3 direction;
};
EdgeQuadrics edge_quadrics(const Vec3& p1, const Vec3& p2);

}  // namespace selvane::morphology
