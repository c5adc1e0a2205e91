/*
 * Reads a structure's stored quadric rows and counts or deletes evolving-quadric rows, preparing
 * one statement per call, binding by number and reading through read_all or single_count.
 * open_database_read_only opens a file through a read-only URI. probe_stored_columns then reports
 * which optional columns that file has, and the two persistent-quadric readers take that report to
 * select a literal wherever a column is missing. stored_evolving_quadric is the one SQL fragment
 * that both has_stored_evolving_quadric and count_structures_missing_evolving_quadrics splice in,
 * so the two answers agree on what counts as stored.
 */
#include "desktop/database/maintenance_queries.h"

#include <string>

#include "desktop/database/query_support.h"
#include "desktop/database/statement.h"
#include "desktop/database/tree_queries.h"

namespace selvane::desktop {

using sql::read_all;

namespace {

// "file:" URIs take the path percent-encoded; everything but unreserved characters and "/" is
// escaped so that "?", "#" and "%" in a folder name cannot be read as URI syntax.
std::string file_uri(const std::string& path) {
  // Each escaped byte becomes its high and low nibble in hex. A space (0x20) gives %20, so "/d/a
  // b" becomes "file:/d/a%20b?mode=ro".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    // Iterating as unsigned char keeps bytes of multi-byte UTF-8 names at 0x80 and above positive,
    // so c >> 4 stays within 0..15 and indexes kHex; each such byte is escaped on its own.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  // The mode=ro parameter asks SQLite for a read-only open that does not create the file.
  return uri + "?mode=ro";
}

bool column_exists(sql::Connection& connection, const char* probe) {
  // Preparing is enough: a missing column fails the prepare; nothing is stepped.
  return connection.prepare(probe).has_value();
}

// Reads the first column of the first row. A statement that yields no row answers 0 rather than
// failing, though COUNT(*) and a bare EXISTS, the only queries used here, always yield exactly one
// row.
sql::Result<std::int64_t> single_count(sql::Statement& st) {
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::int64_t{0};
  return st.get_int64(0);
}

}  // namespace

sql::Result<sql::Connection> open_database_read_only(const std::string& path) {
  // The path goes through file_uri, so a "?" or "#" in a folder name stays part of the path
  // instead of starting the query.
  auto connection = sql::Connection::open(file_uri(path));
  if (!connection) return connection;
  // A file that is no database only shows itself on the first read; fail here, not later.
  if (auto r = connection->execute_batch("SELECT 1 FROM sqlite_master LIMIT 1;"); !r) {
    return std::unexpected(r.error());
  }
  return connection;
}

StoredColumns probe_stored_columns(sql::Connection& connection) {
  StoredColumns columns;
  // Each field is set from its own probe, so a file migrated only in part, for example with
  // source_compartment but without quadric_mode, is reported column by column.
  columns.persistent_quadric_mode =
      column_exists(connection, "SELECT quadric_mode FROM persistent_quadrics LIMIT 0");
  columns.path_quadric_mode =
      column_exists(connection, "SELECT quadric_mode FROM path_persistent_quadrics LIMIT 0");
  columns.path_source_compartment =
      column_exists(connection, "SELECT source_compartment FROM path_persistent_quadrics LIMIT 0");
  return columns;
}

sql::Result<std::vector<QuadricMatrixRecord>> get_entity_quadrics(sql::Connection& connection,
                                                                  std::int64_t structure_id) {
  // "S-" <= id < "S." holds exactly the ids that begin with S and a hyphen ("." follows "-"), so
  // structure 3 never takes the rows of structure 31.
  auto st =
      connection.prepare(std::string("SELECT ") + kQuadricMatrixColumns +
                         " FROM quadric_matrices WHERE entity_type IN ('vertex', 'edge') AND entity_id >= ?1 "
                         "AND entity_id < ?2 ORDER BY entity_type, entity_id");
  if (!st) return std::unexpected(st.error());
  // Binds "<id>-" as ?1 and "<id>." as ?2. For structure 12 that is "12-" and "12.", which takes
  // "12-7" but not "120-1", as '0' sorts after '.'.
  const std::string id = std::to_string(structure_id);
  SELVANE_TRY(st->bind_all(id + "-", id + "."));
  return read_all<QuadricMatrixRecord>(*st, quadric_matrix_from_row);
}

sql::Result<std::vector<PersistentQuadricRecord>> get_persistent_quadrics(sql::Connection& connection,
                                                                          std::int64_t structure_id,
                                                                          const StoredColumns& columns) {
  // Without a quadric_mode column, every row reads as 'complement', the value the
  // persistent_quadrics rebuild gives old rows. ORDER BY 4 sorts by the fourth selected column, so
  // the mode order holds whether that column is the stored one or the literal.
  std::string select =
      std::string("SELECT id, structure_id, time_step, ") +
      (columns.persistent_quadric_mode ? "quadric_mode" : "'complement'") +
      ", matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, "
      "matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3 FROM persistent_quadrics "
      "WHERE structure_id = ?1 ORDER BY 4, time_step";
  auto st = connection.prepare(select);
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, structure_id));
  return read_all<PersistentQuadricRecord>(*st, persistent_quadric_from_row);
}

sql::Result<std::vector<PathPersistentQuadricRecord>> get_path_persistent_quadrics(
    sql::Connection& connection, std::int64_t structure_id, const StoredColumns& columns) {
  // The seventh selected column is quadric_mode or its literal, hence ORDER BY 7. A missing
  // source_compartment reads as NULL, the value a newly added nullable column holds for old rows.
  std::string select =
      std::string("SELECT id, structure_id, path_index, path_depth, parent_path_index, criterion, ") +
      (columns.path_quadric_mode ? "quadric_mode" : "'complement'") +
      ", time_step, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, "
      "matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3, " +
      (columns.path_source_compartment ? "source_compartment" : "NULL") +
      " FROM path_persistent_quadrics WHERE structure_id = ?1 ORDER BY criterion, 7, path_index, "
      "time_step";
  auto st = connection.prepare(select);
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, structure_id));
  return read_all<PathPersistentQuadricRecord>(*st, path_persistent_quadric_from_row);
}

sql::Result<std::int64_t> count_edges(sql::Connection& connection, std::int64_t structure_id) {
  auto st = connection.prepare("SELECT COUNT(*) FROM edges WHERE structure_id = ?1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, structure_id));
  return single_count(*st);
}

namespace {

// The one test of "stored", for a structure id expression of the enclosing statement.
std::string stored_evolving_quadric(const std::string& structure_id) {
  // The mode constant is spliced in as an SQL literal rather than bound, so the fragment can sit
  // inside any statement. The structure id argument is either the parameter marker "?1" or a
  // column of the outer query.
  return "EXISTS (SELECT 1 FROM persistent_quadrics pq WHERE pq.structure_id = " + structure_id +
         " AND pq.quadric_mode = '" + kStoredEvolvingQuadricMode + "')";
}

}  // namespace

sql::Result<bool> has_stored_evolving_quadric(sql::Connection& connection, std::int64_t structure_id) {
  // The ?1 inside the fragment is this statement's only parameter. EXISTS yields 0 or 1, which
  // single_count reads as an integer and the return turns into a bool.
  auto st = connection.prepare("SELECT " + stored_evolving_quadric("?1"));
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, structure_id));
  auto stored = single_count(*st);
  if (!stored) return std::unexpected(stored.error());
  return *stored != 0;
}

sql::Result<std::int64_t> count_structures_missing_evolving_quadrics(sql::Connection& connection) {
  // Structures with zero recorded vertices or edges are left out, so an empty structure is never
  // counted as missing. The statement has no parameters, so nothing is bound.
  auto st = connection.prepare(
      "SELECT COUNT(*) FROM dendritic_structures ds WHERE ds.num_vertices > 0 AND ds.num_edges > 0 AND NOT " +
      stored_evolving_quadric("ds.id"));
  if (!st) return std::unexpected(st.error());
  return single_count(*st);
}

sql::Result<void> delete_persistent_quadrics(sql::Connection& connection, std::int64_t structure_id,
                                             const std::string& quadric_mode) {
  auto st =
      connection.prepare("DELETE FROM persistent_quadrics WHERE structure_id = ?1 AND quadric_mode = ?2");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind_all(structure_id, quadric_mode));
  // A delete that matches no rows still succeeds and changes nothing.
  return st->execute();
}

sql::Result<std::int64_t> count_path_persistent_quadrics(
    sql::Connection& connection, std::int64_t target_structure_id, const std::string& criterion,
    const std::string& quadric_mode, const std::optional<std::string>& source_compartment) {
  // IS compares NULL with NULL as equal, so rows of an untyped structure are found too.
  auto st = connection.prepare(
      "SELECT COUNT(*) FROM path_persistent_quadrics WHERE structure_id = ?1 AND criterion = ?2 AND "
      "quadric_mode = ?3 AND source_compartment IS ?4");
  if (!st) return std::unexpected(st.error());
  // With source_compartment empty, the IS comparison matches only rows whose column is NULL.
  SELVANE_TRY(st->bind_all(target_structure_id, criterion, quadric_mode, source_compartment));
  return single_count(*st);
}

}  // namespace selvane::desktop
