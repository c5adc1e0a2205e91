#pragma once
// Typed queries over the stored geometry of a structure: vertices, edges, quadric matrices and
// the evolving quadrics (whole and per path). Bulk inserts run in one transaction each (a savepoint
// when the caller already has one open) and store nothing when any row fails.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/database/connection.h"
#include "desktop/database/records.h"
#include "desktop/structures/tree_records.h"
#include "morphology/tree.h"

namespace selvane::desktop {

namespace sql {
class Statement;
}

sql::Result<VertexRecord> vertex_from_row(const sql::Statement& row);
sql::Result<EdgeRecord> edge_from_row(const sql::Statement& row);
sql::Result<QuadricMatrixRecord> quadric_matrix_from_row(const sql::Statement& row);
sql::Result<PersistentQuadricRecord> persistent_quadric_from_row(const sql::Statement& row);
sql::Result<PathPersistentQuadricRecord> path_persistent_quadric_from_row(const sql::Statement& row);

// Select lists in the order the mappers read.
inline constexpr const char* kVertexColumns =
    "id, structure_id, x, y, z, radius, parent_id, degree, is_branch_point, path_distance, swc_type";
inline constexpr const char* kEdgeColumns = "id, structure_id, vertex1_id, vertex2_id, length";
inline constexpr const char* kQuadricMatrixColumns =
    "id, entity_type, entity_id, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, "
    "matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3";
inline constexpr const char* kPersistentQuadricColumns =
    "id, structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, "
    "matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3";
inline constexpr const char* kPathPersistentQuadricColumns =
    "id, structure_id, path_index, path_depth, parent_path_index, criterion, quadric_mode, time_step, "
    "matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, "
    "eigenvalue_1, eigenvalue_2, eigenvalue_3, source_compartment";

// The insert statements of the bulk inserts below, for writers that prepare them once and reuse them.
inline constexpr const char* kInsertVertexSql =
    "INSERT INTO vertices (id, structure_id, x, y, z, radius, parent_id, degree, is_branch_point, "
    "path_distance, swc_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
inline constexpr const char* kInsertEdgeSql =
    "INSERT INTO edges (structure_id, vertex1_id, vertex2_id, length) VALUES (?1, ?2, ?3, ?4)";
inline constexpr const char* kUpsertQuadricSql =
    "INSERT OR REPLACE INTO quadric_matrices (entity_type, entity_id, matrix_00, matrix_01, matrix_02, "
    "matrix_10, "
    "matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
inline constexpr const char* kInsertPersistentQuadricSql =
    "INSERT OR REPLACE INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00, "
    "matrix_01, "
    "matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, "
    "eigenvalue_2, "
    "eigenvalue_3) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
inline constexpr const char* kInsertPathPersistentQuadricSql =
    "INSERT OR REPLACE INTO path_persistent_quadrics (structure_id, path_index, path_depth, "
    "parent_path_index, criterion, quadric_mode, time_step, matrix_00, matrix_01, matrix_02, matrix_10, "
    "matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3, "
    "source_compartment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20)";

// Foreign keys are deferred to the commit, so a child may precede its parent in the list. Inside a
// caller's transaction the parent check waits for the caller's commit.
sql::Result<void> insert_vertices(sql::Connection& connection, const std::vector<VertexRecord>& vertices);
// No row order is promised. Rows whose coordinates a file could not hold (not finite, or so far apart
// that lengths leave the range of double) fail the read with "stored vertex {} of structure {}: " and
// the reader's words, so that no tree, measure or copy is made from them.
sql::Result<std::vector<VertexRecord>> get_vertices(sql::Connection& connection, std::int64_t structure_id);
// Both ends of every edge must already be stored.
sql::Result<void> insert_edges(sql::Connection& connection, const std::vector<EdgeRecord>& edges);
sql::Result<std::vector<EdgeRecord>> get_edges(sql::Connection& connection, std::int64_t structure_id);

// At most three rows, ordered structure_edge, structure_node, structure_y_edge.
sql::Result<std::vector<QuadricMatrixRecord>> get_structure_quadrics(sql::Connection& connection,
                                                                     std::int64_t structure_id);
// Every structure-level row, by entity_id as text, then type.
sql::Result<std::vector<QuadricMatrixRecord>> list_structure_quadrics(sql::Connection& connection);
// Replaces a row of the same entity_type and entity_id; answers the new row id.
sql::Result<std::int64_t> upsert_quadric_matrix(sql::Connection& connection,
                                                const QuadricMatrixRecord& record);
// The same for many rows with one prepared statement, in one transaction.
sql::Result<void> upsert_quadric_matrices(sql::Connection& connection,
                                          const std::vector<QuadricMatrixRecord>& records);

// `records` must not be empty.
sql::Result<void> insert_persistent_quadrics(sql::Connection& connection,
                                             const std::vector<PersistentQuadricRecord>& records);
sql::Result<void> insert_path_persistent_quadrics(sql::Connection& connection,
                                                  const std::vector<PathPersistentQuadricRecord>& records);
// Removes only the rows of mode "direction".
sql::Result<void> delete_path_persistent_quadrics(sql::Connection& connection, std::int64_t structure_id,
                                                  const std::string& criterion);
PersistentQuadricRecord new_persistent_quadric_direction(std::int64_t structure_id, double time_step,
                                                         const morphology::Mat3& matrix);
PersistentQuadricRecord new_persistent_quadric_complement(std::int64_t structure_id, double time_step,
                                                          const morphology::Mat3& matrix);

// Command-boundary lists of a tree loaded from a file, in the tree's order.
std::vector<VertexData> vertex_data_from_dendrite(const std::vector<morphology::Vertex>& vertices);
std::vector<EdgeData> edge_data_from_dendrite(const std::vector<morphology::Edge>& edges);

}  // namespace selvane::desktop
