/*
 * Tests how init_database and init_memory_database build and upgrade the SQLite schema. A new file
 * must get its tables, indexes, seed rows, WAL mode and foreign keys, and opening it again must
 * add nothing. Legacy quadric tables must be migrated with their rows kept. A file that is not a
 * database must stay untouched, deletes must cascade, and every foreign-key child column must be
 * indexed, even in files whose indexes were dropped. Each test works in the fixture's temp_ folder
 * and reads results through the count and text helpers.
 */
#include "desktop/database/schema.h"

#include <gtest/gtest.h>

#include "../database_test_support.h"

namespace selvane::desktop::testing {
namespace {

class DatabaseSchema : public DatabaseTest {};

// Turns init_database's value-or-error result into a bare Connection, throwing with the error
// text, so a failed open fails the test at once instead of leaving an empty result to dereference.
sql::Connection open_ok(const fs::path& path) {
  auto c = init_database(path.string());
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

TEST_F(DatabaseSchema, NewFileHasTablesIndexesSeedRowsAndWal) {
  fs::path path = temp_ / "fresh.db";
  auto c = open_ok(path);
  // Names starting with sqlite_ are excluded because SQLite's own tables, such as sqlite_sequence
  // created for AUTOINCREMENT, would otherwise be counted.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            11);
  // Only idx_ names count, so SQLite's automatic indexes for UNIQUE constraints (named
  // sqlite_autoindex_...) stay out of the 17.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 17);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM metadata_field_config"), 6);
  EXPECT_EQ(text(c, "SELECT options FROM metadata_field_config WHERE field_name = 'sex'"),
            R"(["Male", "Female", "Unknown"])");
  // group_concat over the ordered subquery turns the six seed rows into one string, which checks
  // their display_order as well as their names.
  EXPECT_EQ(text(c,
                 "SELECT group_concat(field_name, ',') FROM (SELECT field_name FROM metadata_field_config "
                 "ORDER BY display_order)"),
            "species,brain_region,cell_type,strain,age,sex");
  EXPECT_EQ(text(c, "PRAGMA journal_mode"), "wal");
  // foreign_keys is a per-connection setting, so reading 1 here shows that init_database switched
  // it on for this connection.
  EXPECT_EQ(count(c, "PRAGMA foreign_keys"), 1);
}

TEST_F(DatabaseSchema, ReopeningAddsNoRows) {
  fs::path path = temp_ / "twice.db";
  { auto c = open_ok(path); }
  auto c = open_ok(path);
  // Same counts as a new file: a second init neither reseeds the field config nor creates
  // duplicate indexes.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM metadata_field_config"), 6);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 17);
}

// A database written before quadric modes and source compartments existed.
void write_legacy(const fs::path& path) {
  // Uses a raw Connection::open rather than init_database, so only the old tables below exist and
  // no current schema is applied.
  auto c = sql::Connection::open(path.string());
  ASSERT_TRUE(c);
  // The old persistent_quadrics key is UNIQUE(structure_id, time_step) with no quadric_mode, and
  // path_persistent_quadrics has no source_compartment; the fixed ids 7, 9, 11 and 12 let the
  // migrated rows be matched afterwards.
  ASSERT_TRUE(c->execute_batch(R"SQL(
    CREATE TABLE neurons (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, species TEXT,
      brain_region TEXT, source_file TEXT, date_imported TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, metadata TEXT,
      is_active INTEGER NOT NULL DEFAULT 1);
    CREATE TABLE dendritic_structures (id INTEGER PRIMARY KEY AUTOINCREMENT, neuron_id INTEGER NOT NULL,
      name TEXT NOT NULL, structure_type TEXT, root_vertex_id TEXT, num_vertices INTEGER DEFAULT 0,
      num_edges INTEGER DEFAULT 0, total_length REAL DEFAULT 0.0, max_branch_order INTEGER DEFAULT 0,
      date_created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, is_visible INTEGER NOT NULL DEFAULT 1,
      color TEXT DEFAULT '#4682b4');
    CREATE TABLE persistent_quadrics (id INTEGER PRIMARY KEY AUTOINCREMENT, structure_id INTEGER NOT NULL,
      time_step REAL NOT NULL, matrix_00 REAL, matrix_01 REAL, matrix_02 REAL, matrix_10 REAL, matrix_11 REAL,
      matrix_12 REAL, matrix_20 REAL, matrix_21 REAL, matrix_22 REAL, eigenvalue_1 REAL, eigenvalue_2 REAL,
      eigenvalue_3 REAL, UNIQUE(structure_id, time_step));
    CREATE TABLE path_persistent_quadrics (id INTEGER PRIMARY KEY AUTOINCREMENT, structure_id INTEGER NOT NULL,
      path_index INTEGER NOT NULL, path_depth INTEGER NOT NULL, parent_path_index INTEGER, criterion TEXT NOT NULL,
      time_step REAL NOT NULL, matrix_00 REAL, matrix_01 REAL, matrix_02 REAL, matrix_10 REAL, matrix_11 REAL,
      matrix_12 REAL, matrix_20 REAL, matrix_21 REAL, matrix_22 REAL, eigenvalue_1 REAL, eigenvalue_2 REAL,
      eigenvalue_3 REAL, UNIQUE(structure_id, criterion, path_index, time_step));
    INSERT INTO neurons (id, name) VALUES (1, 'old');
    INSERT INTO dendritic_structures (id, neuron_id, name) VALUES (4, 1, 'full');
    INSERT INTO persistent_quadrics (id, structure_id, time_step, matrix_00) VALUES (7, 4, 1.5, 2.0), (9, 4, 3.0, 4.0);
    INSERT INTO path_persistent_quadrics (id, structure_id, path_index, path_depth, criterion, time_step)
      VALUES (11, 4, 0, 0, 'length', 1.0), (12, 4, 1, 1, 'length', 2.0);
  )SQL"));
}

TEST_F(DatabaseSchema, LegacyQuadricTablesMigrateWithTheirRows) {
  fs::path path = temp_ / "legacy.db";
  write_legacy(path);
  auto c = open_ok(path);
  // Each migrated row keeps its id and matrix values and gets quadric_mode 'complement'; row 7
  // with matrix_00 2.0 reads back as "7:complement:2.0".
  EXPECT_EQ(text(c,
                 "SELECT group_concat(id || ':' || quadric_mode || ':' || matrix_00, ',') FROM "
                 "(SELECT * FROM persistent_quadrics ORDER BY id)"),
            "7:complement:2.0,9:complement:4.0");
  // ifnull is needed because || with NULL yields NULL, and group_concat would then drop the row
  // instead of showing the new column as empty.
  EXPECT_EQ(
      text(c,
           "SELECT group_concat(id || ':' || quadric_mode || ':' || ifnull(source_compartment, 'NULL'), ',') "
           "FROM (SELECT * FROM path_persistent_quadrics ORDER BY id)"),
      "11:complement:NULL,12:complement:NULL");
  // The new unique keys include the mode: both modes may be stored for one step.
  ASSERT_TRUE(
      c.execute_batch("INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode) "
                      "VALUES (4, 1.5, 'direction')"));
  // Two rows now share structure 4 at step 1.5: migrated row 7 in complement mode and the new
  // direction row.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM persistent_quadrics WHERE structure_id = 4 AND time_step = 1.5"),
            2);
  // The migrated file ends with the full set of 17 indexes, and the unrelated neurons row survives
  // the table rebuild.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 17);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM neurons WHERE name = 'old'"), 1);
}

TEST_F(DatabaseSchema, FileThatIsNotADatabaseIsLeftByteIdentical) {
  fs::path path = temp_ / "notes.db";
  std::string content = "These are my notes, not a database.\n";
  // The padding keeps the file from being empty, which SQLite would accept as a new database, so
  // the open has to reject it by its contents.
  content.append(4096, 'x');
  write_text(path, content);
  auto c = init_database(path.string());
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("not a database"), std::string::npos) << c.error();
  EXPECT_EQ(read_text(path), content);
  // No -wal or -shm sidecar may appear, which shows that the failed open never switched the file
  // to WAL or wrote to it.
  EXPECT_FALSE(fs::exists(temp_ / "notes.db-wal"));
  EXPECT_FALSE(fs::exists(temp_ / "notes.db-shm"));
}

// The quadric_matrices row names its owner only through entity_type and entity_id, so it is
// expected to survive while every row keyed by structure_id goes with the neuron.
TEST_F(DatabaseSchema, DeletingANeuronCascadesButLeavesQuadricRows) {
  auto c = open_ok(temp_ / "cascade.db");
  ASSERT_TRUE(c.execute_batch(R"SQL(
    INSERT INTO neurons (id, name) VALUES (1, 'n');
    INSERT INTO dendritic_structures (id, neuron_id, name) VALUES (3, 1, 'full');
    INSERT INTO vertices (id, structure_id, x, y, z) VALUES ('3-1', 3, 0, 0, 0), ('3-2', 3, 1, 0, 0);
    INSERT INTO edges (structure_id, vertex1_id, vertex2_id) VALUES (3, '3-1', '3-2');
    INSERT INTO persistent_quadrics (structure_id, time_step) VALUES (3, 1.0);
    INSERT INTO path_persistent_quadrics (structure_id, path_index, path_depth, criterion, time_step)
      VALUES (3, 0, 0, 'length', 1.0);
    INSERT INTO analysis_results (structure_id, analysis_type) VALUES (3, 'morphology_class');
    INSERT INTO quadric_matrices (entity_type, entity_id) VALUES ('vertex', '3-1');
    DELETE FROM edges; DELETE FROM vertices; DELETE FROM neurons WHERE id = 1;
  )SQL"));
  for (const char* table :
       {"dendritic_structures", "persistent_quadrics", "path_persistent_quadrics", "analysis_results"}) {
    EXPECT_EQ(count(c, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // Exactly one row remains: the 'vertex' entry inserted above is untouched by the cascade.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM quadric_matrices"), 1);
}

TEST_F(DatabaseSchema, InMemoryDatabaseHasTheSchemaWithoutTheLaterIndexes) {
  auto c = init_memory_database();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            11);
  // The in-memory schema has the same 11 tables but two fewer idx_ indexes than a file.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 15);
}

// Deleting a parent row makes SQLite look up its children by each foreign-key column; without an
// index that is a scan of the whole child table per deleted row.
TEST_F(DatabaseSchema, EveryForeignKeyChildColumnIsIndexedAlsoInOlderFiles) {
  fs::path path = temp_ / "older.db";
  {
    auto c = open_ok(path);
    // Dropping these three indexes after a full init makes the file look like one written before
    // they existed; the reopen below must recreate them.
    ASSERT_TRUE(c.execute_batch("DROP INDEX idx_edges_vertex1; DROP INDEX idx_edges_vertex2;"
                                "DROP INDEX idx_plot_interactions_vertex;"));
  }
  auto c = open_ok(path);
  // Pairs of child table and foreign-key column; each must be searchable by index when its parent
  // row is deleted.
  const char* children[][2] = {
      {"dendritic_structures", "neuron_id"}, {"vertices", "structure_id"},     {"vertices", "parent_id"},
      {"edges", "structure_id"},            {"edges", "vertex1_id"},          {"edges", "vertex2_id"},
      {"persistent_quadrics", "structure_id"}, {"path_persistent_quadrics", "structure_id"},
      {"plot_interactions", "viz_state_id"}, {"plot_interactions", "structure_id"},
      {"plot_interactions", "vertex_id"},   {"analysis_results", "structure_id"}};
  for (const auto& [table, column] : children) {
    // EXPLAIN QUERY PLAN returns one row per plan step, and column 3 holds the readable detail
    // text.
    auto plan = c.prepare(std::string("EXPLAIN QUERY PLAN SELECT 1 FROM ") + table + " WHERE " + column + " = ?1");
    ASSERT_TRUE(plan) << plan.error();
    std::string detail;
    // step yields an error-or-flag: the loop ends on an error, or breaks when the flag reports
    // that no row is left.
    while (auto row = plan->step()) {
      if (!*row) break;
      detail += plan->get_text(3).value_or("");
    }
    // An indexed lookup reads like "SEARCH edges USING INDEX ... (vertex1_id=?)", whereas a
    // missing index shows as "SCAN edges", so both checks are needed.
    EXPECT_NE(detail.find("USING"), std::string::npos) << table << "." << column << ": " << detail;
    EXPECT_EQ(detail.find("SCAN"), std::string::npos) << table << "." << column << ": " << detail;
  }
}

// A complete file is opened without writing, so it opens while another connection holds the write
// lock (an import in another process) instead of waiting for the busy timeout and failing.
TEST_F(DatabaseSchema, OpeningACompleteFileNeedsNoWriteLock) {
  fs::path path = temp_ / "busy.db";
  { auto c = open_ok(path); }
  auto writer = sql::Connection::open(path.string());
  ASSERT_TRUE(writer);
  // BEGIN IMMEDIATE takes the write lock at once and holds it while the insert stays uncommitted.
  ASSERT_TRUE(writer->execute_batch("BEGIN IMMEDIATE; INSERT INTO neurons (name) VALUES ('n');"));
  // init_database must succeed while the writer still holds the lock; the COMMIT afterwards shows
  // the lock was held the whole time.
  auto second = init_database(path.string());
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(writer->execute_batch("COMMIT;"));
}

}  // namespace
}  // namespace selvane::desktop::testing
