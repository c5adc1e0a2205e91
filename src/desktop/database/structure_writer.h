#pragma once
// Writes the rows of trees stored as structures, as prepare_structure_rows lays them out: the structure
// row, its vertices, edges, quadric rows and evolving-quadric rows. Rows go through INSERT statements of
// many rows each, prepared once on first use and reused for every further tree, so storing a large set
// of neurons compiles no statement per tree and runs one statement per batch of rows, not per row. Rows
// keep their order, so every row gets the id it would get from one-row inserts.
//
// The writer opens no transaction: the caller holds one (one per file or per batch of files) and rolls
// it back when a tree fails. Vertex and edge rows rely on that: a failed group of them leaves its
// earlier rows to that rollback, so SQLite copies no pages into a statement journal for each group. Foreign keys should be deferred in that transaction
// ("PRAGMA defer_foreign_keys = ON"): vertex rows keep the tree's order, so a file that lists a child
// before its parent leaves a check pending until the parent's row follows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/database/connection.h"
#include "desktop/database/query_support.h"
#include "desktop/database/records.h"
#include "desktop/database/statement.h"
#include "desktop/database/structure_rows.h"
#include "morphology/tree.h"

namespace selvane::desktop {

// Rows per multi-row statement. One statement opens its table and index cursors once for all its
// rows; beyond a few dozen rows the gain levels off. The widest row has 15 columns, far below
// SQLite's parameter limit.
inline constexpr int kRowsPerStatement = 64;

// How a failed multi-row statement ends.
enum class GroupFailure {
  // The statement undoes its own rows, as a one-row statement does. Inside a transaction SQLite keeps
  // a statement journal for that: every page the statement changes is copied first.
  UndoStatement,
  // The rows of the statement before the failing one stay ("INSERT OR FAIL", also for the one-row
  // statement, where a row that fails in one of its indexes may stay in the others), so no statement
  // journal is kept. Only for writers whose caller rolls back its whole savepoint on any failure: the
  // stored rows are then the same.
  CallerRollsBack,
};

// Inserts rows of one table in their order: whole groups through one statement of many rows, the
// remaining rows through a one-row statement. Both statements are prepared on first use.
class RowInserter {
 public:
  // `single_row_sql`: "INSERT ... (columns) VALUES (?1, ..., ?n)" with `columns` parameters.
  // `group_rows`: rows per multi-row statement; 1 sends every row through the one-row statement.
  RowInserter(std::string single_row_sql, int columns, GroupFailure failure = GroupFailure::UndoStatement,
              int group_rows = kRowsPerStatement);

  // Announces the number of rows that follow.
  void start(std::size_t rows);
  // The statement that takes the next row, and the parameter number before the row's first column:
  // bind column c (1-based) at base + c.
  sql::Result<std::pair<sql::Statement*, int>> next(sql::Connection& connection);
  // Called once the row is bound; runs the statement when it holds all its rows.
  sql::Result<void> row_bound();
  // Writes `rows` in their order, from `start` on: `bind(statement, base, row)` binds one row's
  // columns at base + 1 on. Stops at the first failure.
  template <typename Rows, typename Bind>
  sql::Result<void> insert(sql::Connection& connection, const Rows& rows, Bind&& bind) {
    start(rows.size());
    for (const auto& row : rows) {
      std::pair<sql::Statement*, int> slot;
      SELVANE_TRY_ASSIGN(slot, next(connection));
      SELVANE_TRY(bind(*slot.first, slot.second, row));
      SELVANE_TRY(row_bound());
    }
    return {};
  }
  // Rows that row_bound took so far.
  std::uint64_t rows_taken() const { return rows_taken_; }

 private:
  std::string single_sql_;
  std::string many_sql_;
  int columns_;
  int group_rows_;
  std::optional<sql::Statement> single_;
  std::optional<sql::Statement> many_;
  std::size_t grouped_left_ = 0;  // rows still to go through the many-row statement
  int pending_ = 0;               // rows bound into it since it last ran
  std::uint64_t rows_taken_ = 0;
};

// A 3x3 matrix as nine columns from `first` on, row by row.
inline sql::Result<void> bind_matrix(sql::Statement& st, int first, const morphology::Mat3& matrix) {
  for (int i = 0; i < 9; ++i) SELVANE_TRY(st.bind(first + i, matrix[static_cast<std::size_t>(i)]));
  return {};
}

// The columns of a structure's evolving-quadric row in mode "complement", in the order of
// kInsertPersistentQuadricSql, bound at base + 1 on.
inline sql::Result<void> bind_complement_series_row(sql::Statement& st, int base, std::int64_t structure_id,
                                                    double time_step, const morphology::Mat3& matrix,
                                                    const std::array<double, 3>& eigenvalues) {
  SELVANE_TRY(st.bind(base + 1, structure_id));
  SELVANE_TRY(st.bind(base + 2, time_step));
  SELVANE_TRY(st.bind(base + 3, std::string_view("complement")));
  SELVANE_TRY(bind_matrix(st, base + 4, matrix));
  for (int k = 0; k < 3; ++k) SELVANE_TRY(st.bind(base + 13 + k, eigenvalues[static_cast<std::size_t>(k)]));
  return {};
}

// The columns of a vertex row and of an edge row, in the order of kInsertVertexSql and kInsertEdgeSql,
// bound at base + 1 on. `id_text` gives the text of a row position (a string_view that must stay
// unchanged until the statement has run: it is bound in place).
template <typename IdText>
sql::Result<void> bind_vertex_row(sql::Statement& st, int base, std::int64_t structure_id,
                                  const StructureVertexRow& v, const IdText& id_text) {
  SELVANE_TRY(st.bind_unowned(base + 1, id_text(v.id)));
  SELVANE_TRY(st.bind(base + 2, structure_id));
  SELVANE_TRY(st.bind(base + 3, v.x));
  SELVANE_TRY(st.bind(base + 4, v.y));
  SELVANE_TRY(st.bind(base + 5, v.z));
  SELVANE_TRY(st.bind(base + 6, v.radius));
  SELVANE_TRY(v.parent != StructureTexts::kNone ? st.bind_unowned(base + 7, id_text(v.parent))
                                                : st.bind_null(base + 7));
  SELVANE_TRY(st.bind(base + 8, v.degree));
  SELVANE_TRY(st.bind(base + 9, v.is_branch_point));
  SELVANE_TRY(st.bind(base + 10, v.path_distance));
  return st.bind(base + 11, v.swc_type);
}

template <typename IdText>
sql::Result<void> bind_edge_row(sql::Statement& st, int base, std::int64_t structure_id,
                                const StructureEdgeRow& e, const IdText& id_text) {
  SELVANE_TRY(st.bind(base + 1, structure_id));
  SELVANE_TRY(st.bind_unowned(base + 2, id_text(e.vertex1)));
  SELVANE_TRY(st.bind_unowned(base + 3, id_text(e.vertex2)));
  return st.bind(base + 4, e.length);
}

// The evolving-quadric rows of stored structures (persistent_quadrics) and of their paths
// (path_persistent_quadrics), as the recompute writes them: INSERT OR REPLACE, 64 rows to a statement,
// inside the caller's transaction and without a savepoint of their own. Under a savepoint SQLite keeps
// the pages that each statement changes in its statement journal until the savepoint ends, so a
// long series outgrew 64 KiB, the journal went to a temporary file, and every row wrote its pages
// there again. A statement without an enclosing savepoint journals only its own few pages and drops
// them when it ends. A failed statement undoes its own rows; the rows of the statements before it
// stay in the caller's transaction, for the caller to roll back or remove.
class QuadricSeriesWriter {
 public:
  explicit QuadricSeriesWriter(sql::Connection& connection);

  sql::Result<void> write(const std::vector<PersistentQuadricRecord>& records);
  sql::Result<void> write(const std::vector<PathPersistentQuadricRecord>& records);

 private:
  sql::Connection* connection_;
  RowInserter series_;
  RowInserter paths_;
};

// Rows read from one stored structure and written under another, as the merge copies a neuron: its
// vertices, edges and quadric rows 64 to a statement, and its evolving-quadric rows through a
// QuadricSeriesWriter, all inside the caller's transaction and without a savepoint of their own (see
// QuadricSeriesWriter for what one costs). Quadric rows replace a row of the same entity, as
// upsert_quadric_matrices does. Vertex and edge rows go through INSERT OR FAIL, so they keep no
// statement journal: the rows before a failed statement stay, and the caller must roll back its whole
// transaction on any failure. Foreign keys must be deferred in that transaction, as the rows keep
// their stored order and a child may come before its parent.
class StoredRowsWriter {
 public:
  explicit StoredRowsWriter(sql::Connection& connection);

  sql::Result<void> write(const std::vector<VertexRecord>& records);
  sql::Result<void> write(const std::vector<EdgeRecord>& records);
  sql::Result<void> write(const std::vector<QuadricMatrixRecord>& records);
  sql::Result<void> write(const std::vector<PersistentQuadricRecord>& records) {
    return series_.write(records);
  }
  sql::Result<void> write(const std::vector<PathPersistentQuadricRecord>& records) {
    return series_.write(records);
  }

 private:
  sql::Connection* connection_;
  RowInserter vertices_;
  RowInserter edges_;
  RowInserter quadrics_;
  QuadricSeriesWriter series_;
};

class StructureWriter {
 public:
  // `groups`: how a failed group of quadric or evolving-quadric rows ends. CallerRollsBack (no
  // statement journal, which otherwise copies every page each group of rows changes) only for callers
  // that roll back the whole tree's savepoint on any failure and never write with `keep_going`.
  explicit StructureWriter(sql::Connection& connection, GroupFailure groups = GroupFailure::UndoStatement);

  // Stores prepared rows as a structure of the neuron and answers the new structure id (also put in
  // front of the rows' texts). Errors: "Failed to create {} structure: {}", "Failed to create {}
  // vertices: {}", "Failed to create {} edges: {}", "Failed to store {} quadrics: {}", "Failed to
  // compute node eigenvalues: {}", "Failed to compute edge eigenvalues: {}", "Failed to compute
  // y_edge eigenvalues: {}", "Failed to compute persistent quadric: {}", "Failed to store {}
  // persistent quadrics: {}". Rows written before a failure stay in the caller's transaction.
  std::expected<std::int64_t, std::string> store(std::int64_t neuron_id, StructureRows& rows);
  // The same for a tree, its rows prepared here.
  std::expected<std::int64_t, std::string> store(std::int64_t neuron_id, const morphology::Dendrite& tree,
                                                 const std::string& structure_name,
                                                 const std::string& structure_type);

  // The steps of `store`, in its order, for callers that word their errors themselves. The
  // structure row comes first: it gives the id that the other rows refer to.
  sql::Result<std::int64_t> write_structure(std::int64_t neuron_id, StructureRows& rows);
  sql::Result<void> write_vertices(const StructureRows& rows);
  sql::Result<void> write_edges(const StructureRows& rows);
  // With `keep_going`, a row that fails is left out and the rest are still written (all rows that
  // went through the failed statement: one, or a group of a multi-row statement); the first failure is
  // answered.
  sql::Result<void> write_quadrics(const StructureRows& rows, bool keep_going = false);
  sql::Result<void> write_series(const StructureRows& rows);

  // Vertex and edge rows written by this writer so far.
  std::uint64_t vertex_edge_rows() const { return vertices_.rows_taken() + edges_.rows_taken(); }

 private:
  sql::Result<bool> has_rows(std::optional<sql::Statement>& probe, const char* sql);

  sql::Connection* connection_;
  std::optional<sql::Statement> structure_;
  RowInserter vertices_;
  RowInserter edges_;
  // A new structure id has no quadric or evolving-quadric rows, unless a file written by other means
  // left some behind. Only then do these rows go through INSERT OR REPLACE, which must be ready to
  // delete a row and so keeps a statement journal of every page it touches; otherwise a plain INSERT
  // stores the very same rows.
  RowInserter quadrics_;
  RowInserter quadrics_replace_;
  RowInserter persistent_;
  RowInserter persistent_replace_;
  std::optional<sql::Statement> quadric_probe_;
  std::optional<sql::Statement> persistent_probe_;

  std::int64_t structure_id_ = 0;  // of the structure being written
};

}  // namespace selvane::desktop
