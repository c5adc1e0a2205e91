#pragma once
// Writes the rows of trees stored as structures: the structure row, its vertices, edges, quadric rows
// and evolving-quadric rows. Each insert statement is prepared once, on first use, and reused for every
// further row and tree; row ids are built in reused buffers and bound without a copy. Storing a large
// set of neurons therefore compiles no statement and allocates nothing per row.
//
// The writer opens no transaction: the caller holds one (one per file or per batch of files) and rolls
// it back when a tree fails. Foreign keys should be deferred in that transaction
// ("PRAGMA defer_foreign_keys = ON"); vertices are written parents first, so no check stays pending.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bin/desktop/database/connection.h"
#include "bin/desktop/database/statement.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

class StructureWriter {
 public:
  explicit StructureWriter(sql::Connection& connection) : connection_(&connection) {}

  // Stores one tree as a structure of the neuron and answers the new structure id. Errors: "Failed to
  // create {} structure: {}", "Failed to create {} vertices: {}", "Failed to create {} edges: {}",
  // "Failed to store {} quadrics: {}", "Failed to compute node eigenvalues: {}", "Failed to compute
  // edge eigenvalues: {}", "Failed to compute y_edge eigenvalues: {}", "Failed to compute persistent
  // quadric: {}", "Failed to store {} persistent quadrics: {}". Rows written before a failure stay in
  // the caller's transaction.
  std::expected<std::int64_t, std::string> store(std::int64_t neuron_id, const morphology::Dendrite& tree,
                                                 const std::string& structure_name,
                                                 const std::string& structure_type);

  // Vertex and edge rows written by this writer so far.
  std::uint64_t vertex_edge_rows() const { return vertex_edge_rows_; }

 private:
  sql::Result<sql::Statement*> statement(std::optional<sql::Statement>& slot, const char* sql);
  sql::Result<std::int64_t> insert_structure(std::int64_t neuron_id, const morphology::Dendrite& tree,
                                             const std::string& name, const std::string& type);
  sql::Result<void> insert_vertices(const morphology::Dendrite& tree);
  sql::Result<void> insert_edges(std::int64_t structure_id, const morphology::Dendrite& tree);
  sql::Result<void> insert_quadric(std::string_view entity_type, std::string_view entity_id,
                                   const morphology::Mat3& matrix, const double* eigenvalues);
  sql::Result<void> insert_tree_quadrics(const morphology::Dendrite& tree);
  void order_parents_first(const std::vector<morphology::Vertex>& vertices);

  sql::Connection* connection_;
  std::optional<sql::Statement> structure_;
  std::optional<sql::Statement> vertex_;
  std::optional<sql::Statement> edge_;
  std::optional<sql::Statement> quadric_;
  std::optional<sql::Statement> persistent_;

  // Per tree, kept between trees for their capacity.
  std::int64_t structure_id_ = 0;
  std::unordered_map<morphology::VertexId, std::size_t, morphology::VertexIdHash> index_;
  std::vector<std::size_t> order_;
  std::vector<char> visit_;
  std::vector<std::size_t> chain_;
  // "S-": the structure id and a hyphen, the prefix of every vertex, edge and quadric id of the tree.
  char prefix_[24] = {};
  std::size_t prefix_size_ = 0;

  std::uint64_t vertex_edge_rows_ = 0;
};

}  // namespace selvane::desktop
