/*
 * Moves the stored geometry of a structure between database rows and typed records. Reads prepare
 * a SELECT built from the header's column lists, bind the structure id and pass each row to a
 * mapper through read_all; vertex reads then refuse coordinates that are not finite or too large
 * to measure. Writes go through bulk_insert, which opens a Transaction (a savepoint when the
 * caller already holds one), prepares the statement once, and then resets, binds and executes it
 * for each record. The first failing bind or execute returns early, and the Transaction destructor
 * undoes every row of the list. The file also turns a loaded tree's vertices and edges into the
 * VertexData and EdgeData lists used at the command boundary.
 */
#include "desktop/database/tree_queries.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "desktop/database/query_support.h"
#include "desktop/database/statement.h"
#include "desktop/database/transaction.h"
#include "morphology/swc.h"

namespace selvane::desktop {

using sql::read_all;

namespace {

// Binds m[0] through m[8] to nine consecutive parameters starting at `first`, in the order of the
// matrix_00 … matrix_22 columns; for first = 3 they fill ?3 to ?11.
sql::Result<void> bind_matrix(sql::Statement& st, int first, const morphology::Mat3& m) {
  for (int i = 0; i < 9; ++i) SELVANE_TRY(st.bind(first + i, m[i]));
  return {};
}

// Runs `bind_row` and the statement once per record inside one transaction; the statement is
// prepared once for the whole list.
template <typename Record, typename Bind>
sql::Result<void> bulk_insert(sql::Connection& connection, const char* sql_text,
                              const std::vector<Record>& records, bool defer_foreign_keys, Bind bind_row) {
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (defer_foreign_keys) SELVANE_TRY(connection.execute_batch("PRAGMA defer_foreign_keys = ON;"));
  auto st = connection.prepare(sql_text);
  if (!st) return std::unexpected(st.error());
  for (const Record& record : records) {
    // Reset lets the one prepared statement run again after the previous record's execute; the new
    // bindings then replace the old ones.
    st->reset();
    // A failing bind or execute returns here, and `transaction` goes out of scope and rolls back,
    // so none of the list's rows stay. An empty list stores nothing and just commits.
    SELVANE_TRY(bind_row(*st, record));
    SELVANE_TRY(st->execute());
  }
  return transaction->commit();
}

// Stored coordinates that a file could not hold are refused as the reader refuses them in a file:
// a database from elsewhere, or edited outside, may hold an infinite x or one of 1e308, and every
// length, quadric and measure made from it would be no number.
std::optional<std::string> unholdable_coordinates(const std::vector<VertexRecord>& rows,
                                                  std::int64_t structure_id) {
  // Finiteness is checked over all rows before any length is measured. For example, a row with an
  // infinite y gives "stored vertex {id} of structure {n}: y is not a finite number".
  static constexpr const char* kAxes[3] = {"x", "y", "z"};
  for (const VertexRecord& row : rows) {
    const double xyz[3] = {row.x, row.y, row.z};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(xyz[k])) {
        return fmt::format("stored vertex {} of structure {}: {} is not a finite number", row.id,
                           structure_id, kAxes[k]);
      }
    }
  }
  // Each row's parent is the last row of its parent's id text, as the trees made from the rows take it.
  std::unordered_map<std::string_view, std::size_t> index;
  // The answer is the index of the first row whose coordinates cannot be measured. The parent
  // lookup below maps that row's parent id text to a row index.
  const auto at = morphology::first_unmeasurable_point(
      rows.size(),
      [&](std::size_t i) {
        return morphology::Vec3{rows[i].x, rows[i].y, rows[i].z};
      },
      [&](std::size_t i) -> std::optional<std::size_t> {
        // The id index is built once, at the first parent lookup, so it is skipped when no lookup
        // happens. With duplicate ids the later row overwrites the earlier one: rows "a" at 0 and
        // "a" at 1 give index["a"] = 1. The keys are views into `rows`, which outlives the call.
        if (index.empty()) {
          for (std::size_t k = 0; k < rows.size(); ++k) index[rows[k].id] = k;
        }
        // A root, or a parent id that none of the rows carries, answers no parent, so that row is
        // treated as a root rather than failing.
        if (!rows[i].parent_id) return std::nullopt;
        const auto found = index.find(*rows[i].parent_id);
        if (found == index.end()) return std::nullopt;
        return found->second;
      });
  // No unmeasurable row means the rows are accepted.
  if (!at) return std::nullopt;
  return fmt::format(
      "stored vertex {} of structure {}: coordinates too large: the lengths measured from them "
      "exceed the largest number",
      rows[*at].id, structure_id);
}

}  // namespace

// Reads the columns in kVertexColumns order, so every SELECT feeding this mapper must use that
// list.
sql::Result<VertexRecord> vertex_from_row(const sql::Statement& row) {
  VertexRecord r;
  SELVANE_TRY(sql::read_columns(row, r.id, r.structure_id, r.x, r.y, r.z, r.radius, r.parent_id, r.degree,
                                r.is_branch_point, r.path_distance, r.swc_type));
  return r;
}

sql::Result<EdgeRecord> edge_from_row(const sql::Statement& row) {
  EdgeRecord r;
  SELVANE_TRY(sql::read_columns(row, sql::RequiredId{r.id}, r.structure_id, r.vertex1_id, r.vertex2_id, r.length));
  return r;
}

sql::Result<QuadricMatrixRecord> quadric_matrix_from_row(const sql::Statement& row) {
  QuadricMatrixRecord r;
  SELVANE_TRY(sql::read_columns(row, sql::RequiredId{r.id}, r.entity_type, r.entity_id, r.matrix, r.eigenvalue_1,
                                r.eigenvalue_2, r.eigenvalue_3));
  return r;
}

sql::Result<PersistentQuadricRecord> persistent_quadric_from_row(const sql::Statement& row) {
  PersistentQuadricRecord r;
  SELVANE_TRY(sql::read_columns(row, sql::RequiredId{r.id}, r.structure_id, r.time_step, r.quadric_mode, r.matrix,
                                r.eigenvalue_1, r.eigenvalue_2, r.eigenvalue_3));
  return r;
}

sql::Result<PathPersistentQuadricRecord> path_persistent_quadric_from_row(const sql::Statement& row) {
  PathPersistentQuadricRecord r;
  SELVANE_TRY(sql::read_columns(row, sql::RequiredId{r.id}, r.structure_id, r.path_index, r.path_depth,
                                r.parent_path_index, r.criterion, r.quadric_mode, r.time_step, r.matrix,
                                r.eigenvalue_1, r.eigenvalue_2, r.eigenvalue_3, r.source_compartment));
  return r;
}

sql::Result<void> insert_vertices(sql::Connection& connection, const std::vector<VertexRecord>& vertices) {
  // Vertices are the only bulk insert here that defers foreign keys; edges and quadric rows are
  // checked as each row is inserted.
  return bulk_insert(connection, kInsertVertexSql, vertices, true,
                     [](sql::Statement& st, const VertexRecord& v) {
                       // bind_all fills ?1 to ?11 in kInsertVertexSql's column order.
                       return st.bind_all(v.id, v.structure_id, v.x, v.y, v.z, v.radius, v.parent_id,
                                          v.degree, v.is_branch_point, v.path_distance, v.swc_type);
                     });
}

sql::Result<std::vector<VertexRecord>> get_vertices(sql::Connection& connection, std::int64_t structure_id) {
  auto st =
      connection.prepare(std::string("SELECT ") + kVertexColumns + " FROM vertices WHERE structure_id = ?1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, structure_id));
  auto rows = read_all<VertexRecord>(*st, vertex_from_row);
  if (!rows) return rows;
  // A single bad row fails the whole read; no partial list is returned.
  if (auto refused = unholdable_coordinates(*rows, structure_id)) return std::unexpected(std::move(*refused));
  return rows;
}

sql::Result<void> insert_edges(sql::Connection& connection, const std::vector<EdgeRecord>& edges) {
  return bulk_insert(connection, kInsertEdgeSql, edges, false, [](sql::Statement& st, const EdgeRecord& e) {
    // The edge id is not bound, because kInsertEdgeSql leaves out the id column; only the four
    // parameters ?1 to ?4 are filled.
    return st.bind_all(e.structure_id, e.vertex1_id, e.vertex2_id, e.length);
  });
}

sql::Result<std::vector<EdgeRecord>> get_edges(sql::Connection& connection, std::int64_t structure_id) {
  auto st = connection.prepare(std::string("SELECT ") + kEdgeColumns + " FROM edges WHERE structure_id = ?1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, structure_id));
  return read_all<EdgeRecord>(*st, edge_from_row);
}

sql::Result<std::vector<QuadricMatrixRecord>> get_structure_quadrics(sql::Connection& connection,
                                                                     std::int64_t structure_id) {
  auto st =
      connection.prepare(std::string("SELECT ") + kQuadricMatrixColumns +
                         " FROM quadric_matrices WHERE entity_id = ?1 AND entity_type IN ('structure_node', "
                         "'structure_edge', 'structure_y_edge') ORDER BY entity_type");
  if (!st) return std::unexpected(st.error());
  // entity_id is bound as text, so structure 42 matches the stored "42". Ordering by entity_type
  // sorts the names as text.
  SELVANE_TRY(st->bind(1, std::to_string(structure_id)));
  return read_all<QuadricMatrixRecord>(*st, quadric_matrix_from_row);
}

sql::Result<std::vector<QuadricMatrixRecord>> list_structure_quadrics(sql::Connection& connection) {
  // Because entity_id is sorted as text, "10" comes before "9".
  auto st =
      connection.prepare(std::string("SELECT ") + kQuadricMatrixColumns +
                         " FROM quadric_matrices WHERE entity_type IN ('structure_node', 'structure_edge', "
                         "'structure_y_edge') ORDER BY entity_id, entity_type");
  if (!st) return std::unexpected(st.error());
  return read_all<QuadricMatrixRecord>(*st, quadric_matrix_from_row);
}

namespace {

// Parameters 1 and 2 are the type and the id, 3 to 11 the matrix, and 12 to 14 the eigenvalues,
// matching the 14 placeholders of kUpsertQuadricSql.
sql::Result<void> bind_quadric(sql::Statement& st, const QuadricMatrixRecord& r) {
  SELVANE_TRY(st.bind(1, r.entity_type));
  SELVANE_TRY(st.bind(2, r.entity_id));
  SELVANE_TRY(bind_matrix(st, 3, r.matrix));
  SELVANE_TRY(st.bind(12, r.eigenvalue_1));
  SELVANE_TRY(st.bind(13, r.eigenvalue_2));
  SELVANE_TRY(st.bind(14, r.eigenvalue_3));
  return {};
}

}  // namespace

sql::Result<std::int64_t> upsert_quadric_matrix(sql::Connection& connection,
                                                const QuadricMatrixRecord& record) {
  auto st = connection.prepare(kUpsertQuadricSql);
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(bind_quadric(*st, record));
  SELVANE_TRY(st->execute());
  // This is read straight after execute, before anything else runs on this connection, so it
  // reports the row this statement inserted.
  return connection.last_insert_rowid();
}

sql::Result<void> upsert_quadric_matrices(sql::Connection& connection,
                                          const std::vector<QuadricMatrixRecord>& records) {
  return bulk_insert(connection, kUpsertQuadricSql, records, false, bind_quadric);
}

sql::Result<void> insert_persistent_quadrics(sql::Connection& connection,
                                             const std::vector<PersistentQuadricRecord>& records) {
  return bulk_insert(connection, kInsertPersistentQuadricSql, records, false,
                     [](sql::Statement& st, const PersistentQuadricRecord& r) -> sql::Result<void> {
                       // structure_id, time_step and quadric_mode fill ?1 to ?3, the matrix fills
                       // ?4 to ?12, and the eigenvalues fill ?13 to ?15.
                       SELVANE_TRY(st.bind_all(r.structure_id, r.time_step, r.quadric_mode));
                       SELVANE_TRY(bind_matrix(st, 4, r.matrix));
                       SELVANE_TRY(st.bind(13, r.eigenvalue_1));
                       SELVANE_TRY(st.bind(14, r.eigenvalue_2));
                       SELVANE_TRY(st.bind(15, r.eigenvalue_3));
                       return {};
                     });
}

sql::Result<void> insert_path_persistent_quadrics(sql::Connection& connection,
                                                  const std::vector<PathPersistentQuadricRecord>& records) {
  return bulk_insert(
      connection, kInsertPathPersistentQuadricSql, records, false,
      [](sql::Statement& st, const PathPersistentQuadricRecord& r) -> sql::Result<void> {
        // The first seven fields fill ?1 to ?7, the matrix fills ?8 to ?16, the eigenvalues fill
        // ?17 to ?19, and source_compartment fills ?20.
        SELVANE_TRY(st.bind_all(r.structure_id, r.path_index, r.path_depth, r.parent_path_index, r.criterion,
                                r.quadric_mode, r.time_step));
        SELVANE_TRY(bind_matrix(st, 8, r.matrix));
        SELVANE_TRY(st.bind(17, r.eigenvalue_1));
        SELVANE_TRY(st.bind(18, r.eigenvalue_2));
        SELVANE_TRY(st.bind(19, r.eigenvalue_3));
        SELVANE_TRY(st.bind(20, r.source_compartment));
        return {};
      });
}

sql::Result<void> delete_path_persistent_quadrics(sql::Connection& connection, std::int64_t structure_id,
                                                  const std::string& criterion) {
  auto st = connection.prepare(
      "DELETE FROM path_persistent_quadrics WHERE structure_id = ?1 AND criterion = ?2 AND quadric_mode = "
      "?3");
  if (!st) return std::unexpected(st.error());
  // The mode is bound to ?3 as the fixed text "direction", so rows of any other mode under the
  // same structure and criterion stay. Matching no rows still succeeds.
  SELVANE_TRY(st->bind_all(structure_id, criterion, "direction"));
  return st->execute();
}

PersistentQuadricRecord new_persistent_quadric_direction(std::int64_t structure_id, double time_step,
                                                         const morphology::Mat3& matrix) {
  // Only the structure, step, mode and matrix are set; every other field keeps
  // PersistentQuadricRecord's default value.
  PersistentQuadricRecord r;
  r.structure_id = structure_id;
  r.time_step = time_step;
  r.quadric_mode = "direction";
  r.matrix = matrix;
  return r;
}

PersistentQuadricRecord new_persistent_quadric_complement(std::int64_t structure_id, double time_step,
                                                          const morphology::Mat3& matrix) {
  // Built from the direction record with only the mode changed, so the two records differ in
  // nothing else.
  PersistentQuadricRecord r = new_persistent_quadric_direction(structure_id, time_step, matrix);
  r.quadric_mode = "complement";
  return r;
}

std::vector<VertexData> vertex_data_from_dendrite(const std::vector<morphology::Vertex>& vertices) {
  std::vector<VertexData> out;
  out.reserve(vertices.size());
  for (const auto& v : vertices) {
    VertexData d;
    d.id = morphology::vertex_id_to_string(v.id);
    // A vertex without a parent leaves parent_id empty and is marked as the root.
    if (v.parent) d.parent_id = morphology::vertex_id_to_string(*v.parent);
    d.x = v.x();
    d.y = v.y();
    d.z = v.z();
    d.is_root = !v.parent.has_value();
    // A missing children list counts as zero children, which makes the vertex a leaf; an unset
    // branch-point flag becomes false.
    std::size_t children = v.children ? v.children->size() : 0;
    d.is_leaf = children == 0;
    d.n_children = children;
    d.is_branch_point = v.is_branch_point.value_or(false);
    d.path_distance = v.path_distance;
    d.degree = v.degree;
    d.radius = v.radius;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<EdgeData> edge_data_from_dendrite(const std::vector<morphology::Edge>& edges) {
  std::vector<EdgeData> out;
  out.reserve(edges.size());
  for (const auto& e : edges) {
    // Only the two end ids are carried over, each as text.
    out.push_back(
        EdgeData{morphology::vertex_id_to_string(e.vertex1), morphology::vertex_id_to_string(e.vertex2)});
  }
  return out;
}

}  // namespace selvane::desktop
