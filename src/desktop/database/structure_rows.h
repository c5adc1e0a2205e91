#pragma once
// The rows that store one tree as a structure, built from the tree alone so that a worker thread can
// prepare them while another thread writes: the structure row's values, vertex rows, edge rows, quadric
// rows (with the eigenvalues of the three summed quadrics) and the evolving-quadric series. Writing
// them (StructureWriter) only binds and steps.
//
// Every id text of a structure reads "S-...", where S is the structure id that the database hands out
// on insert; each text is kept with room for S in front of it, filled in by `set_structure`.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morphology/matrix.h"
#include "morphology/quadric.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

// Texts "S-<vertex id>" and "S-<vertex id>-<vertex id>" in one buffer, numbered in the order added.
class StructureTexts {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  void reserve(std::size_t texts, std::size_t bytes);
  std::uint32_t add(morphology::VertexId id);
  std::uint32_t add(morphology::VertexId first, morphology::VertexId second);
  std::size_t size() const { return starts_.size(); }

  // Puts the structure id in front of every text, replacing the one put there before.
  void set_structure(std::int64_t structure_id);
  // The structure id alone, as text.
  std::string_view structure() const { return {digits_, digits_size_}; }
  // Text `i` with the structure id in front (valid once set_structure ran).
  std::string_view operator[](std::uint32_t i) const;

 private:
  // Room for the longest structure id (19 digits and a sign) before every text.
  static constexpr std::size_t kRoom = 20;
  std::uint32_t start_text();

  std::string buffer_;
  std::vector<std::uint32_t> starts_;  // where each text's "-" is; the next text's room follows its end
  char digits_[kRoom] = {};
  std::size_t digits_size_ = 0;
};

struct StructureVertexRow {
  std::uint32_t id = 0;                          // text
  std::uint32_t parent = StructureTexts::kNone;  // text; none: NULL
  double x = 0, y = 0, z = 0;
  std::optional<double> radius;
  std::optional<std::int64_t> degree;
  std::optional<bool> is_branch_point;
  std::optional<double> path_distance;
  // The SWC type of the vertex's sample, written for a whole tree only (see give_sample_types).
  std::optional<std::int64_t> swc_type;
};

struct StructureEdgeRow {
  std::uint32_t vertex1 = 0;  // texts
  std::uint32_t vertex2 = 0;
  double length = 0;
};

struct StructureQuadricRow {
  const char* entity_type = "";                  // "vertex", "edge", "structure_node", ...
  std::uint32_t entity = StructureTexts::kNone;  // text; none: the structure id alone
  morphology::Mat3 matrix{};
  std::optional<morphology::Eigenvalues> eigenvalues;
};

struct StructureSeriesRow {
  double time_step = 0;
  morphology::Mat3 matrix{};
  std::array<double, 3> eigenvalues{};
};

struct StructureRows {
  // The structure row; is_visible and color keep their defaults.
  std::string name;
  std::string type;
  std::optional<std::string> root_vertex_id;
  std::int64_t num_vertices = 0;
  std::int64_t num_edges = 0;
  double total_length = 0;
  std::int64_t max_branch_order = 0;

  StructureTexts texts;
  // In the tree's vertex order: a tree rebuilt from the rows then has the same first root (the
  // centre of Sholl and L-measure), the same child lists and the same sums as the tree itself.
  std::vector<StructureVertexRow> vertices;
  std::vector<StructureEdgeRow> edges;       // in the tree's edge order
  // "vertex" rows in vertex order, "edge" rows in edge order, then the three structure rows.
  std::vector<StructureQuadricRow> quadrics;
  std::vector<StructureSeriesRow> series;

  // A computation that failed, reported in place of the rows it would have given: the summed quadric
  // whose eigenvalues failed ("node", "edge" or "y_edge") with the solver's message, and the
  // evolving quadric's message. The quadric rows or the series are then empty.
  std::optional<std::pair<const char*, std::string>> eigenvalue_failure;
  std::optional<std::string> series_failure;
};

struct StructureRowOptions {
  // A "vertex" row for every node quadric and an "edge" row for every complement quadric.
  bool element_quadrics = true;
  // The evolving quadric of the tree, in mode "complement".
  bool evolving_series = true;
};

// Each vertex id of a tree with its first position in the tree's vertex list.
using VertexPositions = std::unordered_map<morphology::VertexId, std::uint32_t, morphology::VertexIdHash>;
VertexPositions vertex_positions(const morphology::Dendrite& tree);

// The vertex rows of `tree`, in its vertex order: a row's `id` is the vertex's position, its `parent`
// the position of the parent (kNone when no vertex of the tree has the parent's id).
std::vector<StructureVertexRow> structure_vertex_rows(const morphology::Dendrite& tree,
                                                      const VertexPositions& positions);

// Gives the vertex rows of a whole tree the SWC type of their samples (`samples`: the file's, from
// which the tree was built, one vertex per sample in file order). The rows of a compartment carry no
// sample of their own beside its position, and samples of different types can share a point and a
// parent point; the types of the whole tree's rows tell which samples each compartment holds (its own
// are those of its type, in file order) and which samples the soma's centre is the mean of, exactly as
// the file tells them. Rows and samples that do not pair up one to one are left without a type.
void give_sample_types(std::vector<StructureVertexRow>& rows,
                       const std::vector<morphology::SwcSample>& samples);

// The rows of `tree` as a structure named `name` of type `type`. A vertex's parent text is NULL when
// no vertex of the tree has the parent's id.
StructureRows prepare_structure_rows(const morphology::Dendrite& tree, std::string name, std::string type,
                                     const StructureRowOptions& options = {});

}  // namespace selvane::desktop
