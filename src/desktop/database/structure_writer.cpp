/*
 * Writes prepared structure rows and stored records through cached SQLite statements. RowInserter
 * turns a one-row INSERT into a statement of several rows and binds each row at its offset in that
 * statement. It runs the statement when it is full and uses the one-row statement for rows that do
 * not fill a whole group. StructureWriter stores one structure in a fixed order: the structure row
 * first, whose new id it keeps and writes into every id text, then vertices, edges, quadrics and
 * the persistent series. Before writing quadrics or the series it probes for rows already stored
 * under that id and picks the replacing statement when there are some.
 */
#include "desktop/database/structure_writer.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "desktop/database/neuron_queries.h"
#include "desktop/database/query_support.h"
#include "desktop/database/tree_queries.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// Parameters per row, matching the binds below: a quadric row binds its type and id, the nine
// parameters 3 to 11 for the matrix and three eigenvalues, 14 in all.
constexpr int kVertexParams = 11;
constexpr int kEdgeParams = 4;
constexpr int kQuadricParams = 14;
constexpr int kPersistentParams = 15;
constexpr int kPathPersistentParams = 20;

// The ids of a structure's vertex and edge rows lie in ["S-", "S.") ("." follows "-"), so structure 3
// never sees the rows of 31. Both probes walk an index.
constexpr const char* kQuadricProbeSql =
    "SELECT EXISTS (SELECT 1 FROM quadric_matrices WHERE entity_type IN ('vertex', 'edge') AND entity_id >= "
    "?1 || "
    "'-' AND entity_id < ?1 || '.') OR EXISTS (SELECT 1 FROM quadric_matrices WHERE entity_type IN "
    "('structure_node', 'structure_edge', 'structure_y_edge') AND entity_id = ?1)";
// has_rows binds the structure id as text, so this probe casts it back to compare it with the
// integer column.
constexpr const char* kPersistentProbeSql =
    "SELECT EXISTS (SELECT 1 FROM persistent_quadrics WHERE structure_id = CAST(?1 AS INTEGER))";

// The same statement without "OR REPLACE".
std::string plain_insert(std::string_view upsert_sql) {
  // Only the first "OR REPLACE " is removed; a statement without it is returned unchanged.
  constexpr std::string_view kOrReplace = "OR REPLACE ";
  std::string sql(upsert_sql);
  if (auto at = sql.find(kOrReplace); at != std::string::npos) sql.erase(at, kOrReplace.size());
  return sql;
}

// Runs a statement that returns no rows and makes it ready for the next run at once, so no statement
// stays active between runs or after a failure. Bindings are kept: every run binds all of them. The
// id texts are bound in place (they live in the rows' text buffer, unchanged while the rows are written).
sql::Result<void> run(sql::Statement& st) {
  auto result = st.execute();
  st.rewind();
  return result;
}

sql::Result<sql::Statement*> prepared(sql::Connection& connection, std::optional<sql::Statement>& slot,
                                      const std::string& sql) {
  // Each slot is prepared once, on first use, and reused by every later call; a failed prepare
  // leaves the slot empty, so the next call tries again.
  if (!slot) {
    auto st = connection.prepare(sql);
    if (!st) return std::unexpected(st.error());
    slot.emplace(std::move(*st));
  }
  return &*slot;
}

}  // namespace

// A group size below 1 is taken as 1, and then every row goes through the one-row statement (see
// start).
RowInserter::RowInserter(std::string single_row_sql, int columns, GroupFailure failure, int group_rows)
    : single_sql_(std::move(single_row_sql)), columns_(columns), group_rows_(std::max(group_rows, 1)) {
  if (failure == GroupFailure::CallerRollsBack) {
    // A one-row INSERT into a table with several indexes keeps a statement journal as well (the row
    // could fail in its last index after the others were written).
    constexpr std::string_view kInsert = "INSERT INTO ";
    // SQLite's OR FAIL stops the statement at a constraint violation without undoing the changes
    // it already made, leaving them to the caller's rollback. Only SQL that begins exactly with
    // "INSERT INTO " is rewritten.
    if (single_sql_.starts_with(kInsert)) single_sql_.replace(0, kInsert.size(), "INSERT OR FAIL INTO ");
  }
  // The grouped statement keeps everything up to and including VALUES and repeats one placeholder
  // tuple per row; e.g. 4 columns and 3 rows give "VALUES (?,?,?,?),(?,?,?,?),(?,?,?,?)".
  many_sql_ = single_sql_.substr(0, single_sql_.rfind("VALUES") + 6);
  std::string row = "(?";
  for (int c = 1; c < columns; ++c) row += ",?";
  row += ")";
  for (int r = 0; r < group_rows_; ++r) many_sql_ += (r == 0 ? " " : ",") + row;
}

void RowInserter::start(std::size_t rows) {
  // Rows are grouped down to a whole number of groups and the rest go one at a time. For example,
  // 10 rows in groups of 4 give 8 grouped rows (two runs) and 2 single ones. Grouping thus ends on
  // a group boundary, and no grouped statement is left half bound at the switch.
  grouped_left_ = group_rows_ > 1 ? rows - rows % static_cast<std::size_t>(group_rows_) : 0;
  pending_ = 0;
}

sql::Result<std::pair<sql::Statement*, int>> RowInserter::next(sql::Connection& connection) {
  sql::Statement* st = nullptr;
  if (grouped_left_ > 0) {
    SELVANE_TRY_ASSIGN(st, prepared(connection, many_, many_sql_));
    // The row's parameters follow those of the rows already bound into the pending group; e.g. the
    // third row of a 4-column group gets base 8 and binds parameters 9 to 12.
    return std::pair{st, pending_ * columns_};
  }
  SELVANE_TRY_ASSIGN(st, prepared(connection, single_, single_sql_));
  return std::pair{st, 0};
}

// Called once per row after next() and the binds. A single row runs at once, while a grouped row
// runs only with the row that completes its group. rows_taken_ counts only the calls that succeed.
sql::Result<void> RowInserter::row_bound() {
  if (grouped_left_ == 0) {
    SELVANE_TRY(run(*single_));
  } else {
    --grouped_left_;
    if (++pending_ == group_rows_) {
      pending_ = 0;
      SELVANE_TRY(run(*many_));
    }
  }
  ++rows_taken_;
  return {};
}

QuadricSeriesWriter::QuadricSeriesWriter(sql::Connection& connection)
    : connection_(&connection),
      series_(kInsertPersistentQuadricSql, kPersistentParams),
      paths_(kInsertPathPersistentQuadricSql, kPathPersistentParams) {}

sql::Result<void> QuadricSeriesWriter::write(const std::vector<PersistentQuadricRecord>& records) {
  return series_.insert(
      *connection_, records,
      [&](sql::Statement& st, int base, const PersistentQuadricRecord& r) -> sql::Result<void> {
        SELVANE_TRY(st.bind(base + 1, r.structure_id));
        SELVANE_TRY(st.bind(base + 2, r.time_step));
        SELVANE_TRY(st.bind(base + 3, r.quadric_mode));
        // The nine parameters 4 to 12 take the matrix, so a row has 15 parameters in all, as
        // kPersistentParams says.
        SELVANE_TRY(bind_matrix(st, base + 4, r.matrix));
        SELVANE_TRY(st.bind(base + 13, r.eigenvalue_1));
        SELVANE_TRY(st.bind(base + 14, r.eigenvalue_2));
        SELVANE_TRY(st.bind(base + 15, r.eigenvalue_3));
        return {};
      });
}

sql::Result<void> QuadricSeriesWriter::write(const std::vector<PathPersistentQuadricRecord>& records) {
  return paths_.insert(
      *connection_, records,
      [&](sql::Statement& st, int base, const PathPersistentQuadricRecord& r) -> sql::Result<void> {
        SELVANE_TRY(st.bind(base + 1, r.structure_id));
        SELVANE_TRY(st.bind(base + 2, r.path_index));
        SELVANE_TRY(st.bind(base + 3, r.path_depth));
        SELVANE_TRY(st.bind(base + 4, r.parent_path_index));
        SELVANE_TRY(st.bind(base + 5, r.criterion));
        SELVANE_TRY(st.bind(base + 6, r.quadric_mode));
        SELVANE_TRY(st.bind(base + 7, r.time_step));
        // The matrix takes parameters 8 to 16, giving 20 per row with the source compartment last.
        SELVANE_TRY(bind_matrix(st, base + 8, r.matrix));
        SELVANE_TRY(st.bind(base + 17, r.eigenvalue_1));
        SELVANE_TRY(st.bind(base + 18, r.eigenvalue_2));
        SELVANE_TRY(st.bind(base + 19, r.eigenvalue_3));
        SELVANE_TRY(st.bind(base + 20, r.source_compartment));
        return {};
      });
}

StoredRowsWriter::StoredRowsWriter(sql::Connection& connection)
    : connection_(&connection),
      vertices_(kInsertVertexSql, kVertexParams, GroupFailure::CallerRollsBack),
      edges_(kInsertEdgeSql, kEdgeParams, GroupFailure::CallerRollsBack),
      quadrics_(kUpsertQuadricSql, kQuadricParams),
      series_(connection) {}

sql::Result<void> StoredRowsWriter::write(const std::vector<VertexRecord>& records) {
  return vertices_.insert(*connection_, records,
                          [&](sql::Statement& st, int base, const VertexRecord& v) -> sql::Result<void> {
                            SELVANE_TRY(st.bind(base + 1, v.id));
                            SELVANE_TRY(st.bind(base + 2, v.structure_id));
                            SELVANE_TRY(st.bind(base + 3, v.x));
                            SELVANE_TRY(st.bind(base + 4, v.y));
                            SELVANE_TRY(st.bind(base + 5, v.z));
                            SELVANE_TRY(st.bind(base + 6, v.radius));
                            SELVANE_TRY(st.bind(base + 7, v.parent_id));
                            SELVANE_TRY(st.bind(base + 8, v.degree));
                            SELVANE_TRY(st.bind(base + 9, v.is_branch_point));
                            SELVANE_TRY(st.bind(base + 10, v.path_distance));
                            SELVANE_TRY(st.bind(base + 11, v.swc_type));
                            return {};
                          });
}

sql::Result<void> StoredRowsWriter::write(const std::vector<EdgeRecord>& records) {
  return edges_.insert(*connection_, records,
                       [&](sql::Statement& st, int base, const EdgeRecord& e) -> sql::Result<void> {
                         SELVANE_TRY(st.bind(base + 1, e.structure_id));
                         SELVANE_TRY(st.bind(base + 2, e.vertex1_id));
                         SELVANE_TRY(st.bind(base + 3, e.vertex2_id));
                         SELVANE_TRY(st.bind(base + 4, e.length));
                         return {};
                       });
}

sql::Result<void> StoredRowsWriter::write(const std::vector<QuadricMatrixRecord>& records) {
  return quadrics_.insert(
      *connection_, records,
      [&](sql::Statement& st, int base, const QuadricMatrixRecord& q) -> sql::Result<void> {
        SELVANE_TRY(st.bind(base + 1, q.entity_type));
        SELVANE_TRY(st.bind(base + 2, q.entity_id));
        SELVANE_TRY(bind_matrix(st, base + 3, q.matrix));
        SELVANE_TRY(st.bind(base + 12, q.eigenvalue_1));
        SELVANE_TRY(st.bind(base + 13, q.eigenvalue_2));
        SELVANE_TRY(st.bind(base + 14, q.eigenvalue_3));
        return {};
      });
}

// Quadric and persistent rows each get two inserters: a plain insert for a structure with no such
// rows yet, and the statement as given for one that has some. write_quadrics and write_series pick
// between them by probing, and only the plain ones take the caller's GroupFailure.
StructureWriter::StructureWriter(sql::Connection& connection, GroupFailure groups)
    : connection_(&connection),
      vertices_(kInsertVertexSql, kVertexParams, GroupFailure::CallerRollsBack),
      edges_(kInsertEdgeSql, kEdgeParams, GroupFailure::CallerRollsBack),
      quadrics_(plain_insert(kUpsertQuadricSql), kQuadricParams, groups),
      quadrics_replace_(kUpsertQuadricSql, kQuadricParams),
      persistent_(plain_insert(kInsertPersistentQuadricSql), kPersistentParams, groups),
      persistent_replace_(kInsertPersistentQuadricSql, kPersistentParams) {}

sql::Result<std::int64_t> StructureWriter::write_structure(std::int64_t neuron_id, StructureRows& rows) {
  sql::Statement* st = nullptr;
  SELVANE_TRY_ASSIGN(st, prepared(*connection_, structure_, kInsertStructureSql));
  // Only is_visible and color come from the default record; every other value comes from the
  // prepared rows.
  const DendriticStructureRecord defaults = new_structure_record(neuron_id, rows.name);
  SELVANE_TRY(st->bind_all(neuron_id, rows.name, rows.type, rows.root_vertex_id, rows.num_vertices,
                           rows.num_edges, rows.total_length, rows.max_branch_order, defaults.is_visible,
                           defaults.color));
  SELVANE_TRY(run(*st));
  // The new row's id becomes the structure id for every later write and is put into every id text,
  // so this must run before write_vertices, write_edges, write_quadrics and write_series.
  structure_id_ = connection_->last_insert_rowid();
  rows.texts.set_structure(structure_id_);
  return structure_id_;
}

sql::Result<void> StructureWriter::write_vertices(const StructureRows& rows) {
  const auto text = [&texts = rows.texts](std::uint32_t i) { return texts[i]; };
  return vertices_.insert(*connection_, rows.vertices,
                          [&](sql::Statement& st, int base, const StructureVertexRow& v) {
                            return bind_vertex_row(st, base, structure_id_, v, text);
                          });
}

sql::Result<void> StructureWriter::write_edges(const StructureRows& rows) {
  const auto text = [&texts = rows.texts](std::uint32_t i) { return texts[i]; };
  return edges_.insert(*connection_, rows.edges,
                       [&](sql::Statement& st, int base, const StructureEdgeRow& e) {
                         return bind_edge_row(st, base, structure_id_, e, text);
                       });
}

sql::Result<bool> StructureWriter::has_rows(std::optional<sql::Statement>& probe, const char* sql) {
  sql::Statement* st = nullptr;
  SELVANE_TRY_ASSIGN(st, prepared(*connection_, probe, sql));
  // The id is bound as text: the quadric probe builds its ranges by appending to it, and the
  // persistent probe casts it back.
  SELVANE_TRY(st->bind(1, std::to_string(structure_id_)));
  auto row = st->step();
  // A step error is passed on, a row gives its 0 or 1, and no row counts as none. The statement is
  // rewound before returning in every case, so it never stays active.
  sql::Result<std::int64_t> found = !row   ? sql::Result<std::int64_t>(std::unexpected(row.error()))
                                    : *row ? st->get_int64(0)
                                           : sql::Result<std::int64_t>(0);
  st->rewind();
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

sql::Result<void> StructureWriter::write_quadrics(const StructureRows& rows, bool keep_going) {
  // With no quadric rows (none prepared, or eigenvalues that failed) nothing is written and the
  // probe is skipped.
  if (rows.quadrics.empty()) return {};
  const StructureTexts& texts = rows.texts;
  auto existing = has_rows(quadric_probe_, kQuadricProbeSql);
  // With keep_going a failed probe does not stop the write: its error becomes the result to
  // return, and the rows are still written.
  if (!existing && !keep_going) return std::unexpected(existing.error());
  sql::Result<void> first_failure;
  // Without an answer from the probe the rows go through INSERT OR REPLACE, which stores them either way.
  RowInserter& inserter = !existing || *existing ? quadrics_replace_ : quadrics_;
  if (!existing) first_failure = std::unexpected(existing.error());
  inserter.start(rows.quadrics.size());
  for (const StructureQuadricRow& q : rows.quadrics) {
    auto row = [&]() -> sql::Result<void> {
      std::pair<sql::Statement*, int> slot;
      SELVANE_TRY_ASSIGN(slot, inserter.next(*connection_));
      auto [st, base] = slot;
      SELVANE_TRY(st->bind(base + 1, q.entity_type));
      SELVANE_TRY(st->bind_unowned(base + 2,
                                   q.entity == StructureTexts::kNone ? texts.structure() : texts[q.entity]));
      SELVANE_TRY(bind_matrix(*st, base + 3, q.matrix));
      for (int k = 0; k < 3; ++k) {
        SELVANE_TRY(q.eigenvalues ? st->bind(base + 12 + k, (*q.eigenvalues)[static_cast<std::size_t>(k)])
                                  : st->bind_null(base + 12 + k));
      }
      return inserter.row_bound();
    }();
    if (!row) {
      // Without keep_going the first failing row ends the write, and the rows before it stay
      // written.
      if (!keep_going) return row;
      // A first_failure that still holds success means no failure yet, so only the first error is
      // kept and later ones are dropped.
      if (first_failure) first_failure = std::move(row);
    }
  }
  return first_failure;
}

sql::Result<void> StructureWriter::write_series(const StructureRows& rows) {
  if (rows.series.empty()) return {};
  bool replace = false;
  // Here a failed probe ends the write; there is no keep_going choice.
  SELVANE_TRY_ASSIGN(replace, has_rows(persistent_probe_, kPersistentProbeSql));
  RowInserter& inserter = replace ? persistent_replace_ : persistent_;
  return inserter.insert(*connection_, rows.series,
                         [&](sql::Statement& st, int base, const StructureSeriesRow& step) {
                           return bind_complement_series_row(st, base, structure_id_, step.time_step,
                                                             step.matrix, step.eigenvalues);
                         });
}

// Each step runs only after the one before it succeeded, so a failure leaves the earlier rows
// written and returns a message naming the step. Eigenvalue and series failures found while
// preparing are reported only after the rows before them are written, and their own rows are never
// written.
std::expected<std::int64_t, std::string> StructureWriter::store(std::int64_t neuron_id, StructureRows& rows) {
  const std::string& name = rows.name;
  auto structure_id = write_structure(neuron_id, rows);
  if (!structure_id)
    return std::unexpected(fmt::format("Failed to create {} structure: {}", name, structure_id.error()));
  if (auto r = write_vertices(rows); !r) {
    return std::unexpected(fmt::format("Failed to create {} vertices: {}", name, r.error()));
  }
  if (auto r = write_edges(rows); !r) {
    return std::unexpected(fmt::format("Failed to create {} edges: {}", name, r.error()));
  }
  if (const auto& failure = rows.eigenvalue_failure) {
    return std::unexpected(
        fmt::format("Failed to compute {} eigenvalues: {}", failure->first, failure->second));
  }
  if (auto r = write_quadrics(rows); !r)
    return std::unexpected(fmt::format("Failed to store {} quadrics: {}", name, r.error()));
  if (rows.series_failure)
    return std::unexpected("Failed to compute persistent quadric: " + *rows.series_failure);
  if (auto r = write_series(rows); !r) {
    return std::unexpected(fmt::format("Failed to store {} persistent quadrics: {}", name, r.error()));
  }
  return *structure_id;
}

std::expected<std::int64_t, std::string> StructureWriter::store(std::int64_t neuron_id,
                                                                const m::Dendrite& tree,
                                                                const std::string& name,
                                                                const std::string& type) {
  // Prepares with the default options, so the element quadrics and the evolving series are
  // included.
  StructureRows rows = prepare_structure_rows(tree, name, type);
  return store(neuron_id, rows);
}

}  // namespace selvane::desktop
