#include "desktop/database/schema.h"

#include <iterator>

#include "desktop/database/statement.h"

namespace selvane::desktop {

namespace {

// Every statement tolerates a rerun: CREATE ... IF NOT EXISTS leaves existing objects alone,
// INSERT OR IGNORE skips seed rows whose field_name the UNIQUE constraint already holds, and the
// UPDATE writes the sex options again. A rerun therefore never changes the columns of an existing
// table; that is left to migrate.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS neurons (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    species TEXT,
    brain_region TEXT,
    source_file TEXT,
    date_imported TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    metadata TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    CHECK (is_active IN (0, 1))
);

CREATE TABLE IF NOT EXISTS dendritic_structures (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    neuron_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    structure_type TEXT,
    root_vertex_id TEXT,
    num_vertices INTEGER DEFAULT 0,
    num_edges INTEGER DEFAULT 0,
    total_length REAL DEFAULT 0.0,
    max_branch_order INTEGER DEFAULT 0,
    date_created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    is_visible INTEGER NOT NULL DEFAULT 1,
    color TEXT DEFAULT '#4682b4',
    FOREIGN KEY (neuron_id) REFERENCES neurons(id) ON DELETE CASCADE,
    UNIQUE(neuron_id, name),
    CHECK (is_visible IN (0, 1))
);

CREATE TABLE IF NOT EXISTS vertices (
    id TEXT PRIMARY KEY,
    structure_id INTEGER NOT NULL,
    x REAL NOT NULL,
    y REAL NOT NULL,
    z REAL NOT NULL,
    radius REAL,
    parent_id TEXT,
    degree INTEGER,
    is_branch_point INTEGER,
    path_distance REAL,
    swc_type INTEGER,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE,
    FOREIGN KEY (parent_id) REFERENCES vertices(id),
    CHECK (is_branch_point IN (0, 1))
);
CREATE INDEX IF NOT EXISTS idx_vertices_structure ON vertices(structure_id);
CREATE INDEX IF NOT EXISTS idx_vertices_parent ON vertices(parent_id);

CREATE TABLE IF NOT EXISTS edges (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    structure_id INTEGER NOT NULL,
    vertex1_id TEXT NOT NULL,
    vertex2_id TEXT NOT NULL,
    length REAL,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE,
    FOREIGN KEY (vertex1_id) REFERENCES vertices(id),
    FOREIGN KEY (vertex2_id) REFERENCES vertices(id),
    UNIQUE(vertex1_id, vertex2_id)
);
CREATE INDEX IF NOT EXISTS idx_edges_structure ON edges(structure_id);
CREATE INDEX IF NOT EXISTS idx_edges_vertex1 ON edges(vertex1_id);
CREATE INDEX IF NOT EXISTS idx_edges_vertex2 ON edges(vertex2_id);

CREATE TABLE IF NOT EXISTS quadric_matrices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    matrix_00 REAL, matrix_01 REAL, matrix_02 REAL,
    matrix_10 REAL, matrix_11 REAL, matrix_12 REAL,
    matrix_20 REAL, matrix_21 REAL, matrix_22 REAL,
    eigenvalue_1 REAL, eigenvalue_2 REAL, eigenvalue_3 REAL,
    UNIQUE(entity_type, entity_id)
);
CREATE INDEX IF NOT EXISTS idx_quadric_entity ON quadric_matrices(entity_type, entity_id);

CREATE TABLE IF NOT EXISTS persistent_quadrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    structure_id INTEGER NOT NULL,
    time_step REAL NOT NULL,
    quadric_mode TEXT NOT NULL DEFAULT 'complement',
    matrix_00 REAL, matrix_01 REAL, matrix_02 REAL,
    matrix_10 REAL, matrix_11 REAL, matrix_12 REAL,
    matrix_20 REAL, matrix_21 REAL, matrix_22 REAL,
    eigenvalue_1 REAL, eigenvalue_2 REAL, eigenvalue_3 REAL,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE,
    UNIQUE(structure_id, time_step, quadric_mode)
);
CREATE INDEX IF NOT EXISTS idx_persistent_quadrics_structure ON persistent_quadrics(structure_id);

CREATE TABLE IF NOT EXISTS path_persistent_quadrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    structure_id INTEGER NOT NULL,
    path_index INTEGER NOT NULL,
    path_depth INTEGER NOT NULL,
    parent_path_index INTEGER,
    criterion TEXT NOT NULL,
    quadric_mode TEXT NOT NULL DEFAULT 'complement',
    time_step REAL NOT NULL,
    matrix_00 REAL, matrix_01 REAL, matrix_02 REAL,
    matrix_10 REAL, matrix_11 REAL, matrix_12 REAL,
    matrix_20 REAL, matrix_21 REAL, matrix_22 REAL,
    eigenvalue_1 REAL, eigenvalue_2 REAL, eigenvalue_3 REAL,
    source_compartment TEXT,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE,
    UNIQUE(structure_id, criterion, quadric_mode, path_index, time_step)
);
CREATE INDEX IF NOT EXISTS idx_path_pq_structure_criterion ON path_persistent_quadrics(structure_id, criterion);

CREATE TABLE IF NOT EXISTS visualization_states (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    plot_type TEXT NOT NULL,
    active_structures TEXT NOT NULL,
    camera_position TEXT,
    color_scheme TEXT,
    filter_criteria TEXT,
    date_created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    date_modified TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS plot_interactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    viz_state_id INTEGER NOT NULL,
    structure_id INTEGER NOT NULL,
    vertex_id TEXT,
    interaction_type TEXT,
    action TEXT,
    FOREIGN KEY (viz_state_id) REFERENCES visualization_states(id) ON DELETE CASCADE,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id),
    FOREIGN KEY (vertex_id) REFERENCES vertices(id)
);
CREATE INDEX IF NOT EXISTS idx_plot_interactions_structure ON plot_interactions(structure_id);
CREATE INDEX IF NOT EXISTS idx_plot_interactions_viz_state ON plot_interactions(viz_state_id);
CREATE INDEX IF NOT EXISTS idx_plot_interactions_vertex ON plot_interactions(vertex_id);

CREATE TABLE IF NOT EXISTS analysis_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    structure_id INTEGER NOT NULL,
    analysis_type TEXT NOT NULL,
    result_value TEXT,
    confidence REAL,
    metadata TEXT,
    date_computed TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_analysis_structure ON analysis_results(structure_id);
CREATE INDEX IF NOT EXISTS idx_analysis_type ON analysis_results(analysis_type);

CREATE TABLE IF NOT EXISTS metadata_field_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    field_name TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    field_type TEXT NOT NULL DEFAULT 'text',
    is_enabled INTEGER NOT NULL DEFAULT 1,
    is_required INTEGER NOT NULL DEFAULT 0,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    display_order INTEGER NOT NULL DEFAULT 0,
    options TEXT,
    default_value TEXT,
    description TEXT,
    date_created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    date_modified TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CHECK (is_enabled IN (0, 1)),
    CHECK (is_required IN (0, 1)),
    CHECK (is_builtin IN (0, 1)),
    CHECK (field_type IN ('text', 'select', 'number', 'date'))
);

INSERT OR IGNORE INTO metadata_field_config
    (field_name, display_name, field_type, is_enabled, is_required, is_builtin, display_order, description)
VALUES
    ('species', 'Species', 'text', 1, 0, 1, 1, 'Biological species (e.g., Mouse, Rat, Human)'),
    ('brain_region', 'Brain Region', 'text', 1, 0, 1, 2, 'Anatomical brain region (e.g., Hippocampus CA1, Cortex Layer V)'),
    ('cell_type', 'Cell Type', 'text', 1, 0, 1, 3, 'Cell type classification (e.g., Pyramidal, Interneuron, Purkinje)'),
    ('strain', 'Strain', 'text', 1, 0, 1, 4, 'Genetic strain or background (e.g., C57BL/6, Sprague-Dawley)'),
    ('age', 'Age', 'text', 1, 0, 1, 5, 'Age of the animal (e.g., P14, Adult, 3 months)'),
    ('sex', 'Sex', 'select', 1, 0, 1, 6, 'Sex of the animal');

UPDATE metadata_field_config SET options = '["Male", "Female", "Unknown"]' WHERE field_name = 'sex';

CREATE INDEX IF NOT EXISTS idx_metadata_field_enabled ON metadata_field_config(is_enabled);
CREATE INDEX IF NOT EXISTS idx_metadata_field_order ON metadata_field_config(display_order);
)SQL";

// Adds quadric_mode by copying into a new table, because ALTER TABLE ADD COLUMN cannot widen the
// UNIQUE constraint to include the mode. Ids are copied unchanged and every old row becomes
// 'complement'. DROP TABLE also drops the old indexes, hence the CREATE INDEX lines after the
// rename. BEGIN IMMEDIATE takes the write lock before the first read of the old table.
constexpr const char* kPersistentQuadricRebuild = R"SQL(
BEGIN IMMEDIATE;
CREATE TABLE persistent_quadrics_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    structure_id INTEGER NOT NULL,
    time_step REAL NOT NULL,
    quadric_mode TEXT NOT NULL DEFAULT 'complement',
    matrix_00 REAL, matrix_01 REAL, matrix_02 REAL,
    matrix_10 REAL, matrix_11 REAL, matrix_12 REAL,
    matrix_20 REAL, matrix_21 REAL, matrix_22 REAL,
    eigenvalue_1 REAL, eigenvalue_2 REAL, eigenvalue_3 REAL,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE,
    UNIQUE(structure_id, time_step, quadric_mode)
);
INSERT INTO persistent_quadrics_new (id, structure_id, time_step, quadric_mode,
    matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22,
    eigenvalue_1, eigenvalue_2, eigenvalue_3)
SELECT id, structure_id, time_step, 'complement',
    matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22,
    eigenvalue_1, eigenvalue_2, eigenvalue_3
FROM persistent_quadrics;
DROP TABLE persistent_quadrics;
ALTER TABLE persistent_quadrics_new RENAME TO persistent_quadrics;
CREATE INDEX IF NOT EXISTS idx_persistent_quadrics_structure ON persistent_quadrics(structure_id);
CREATE INDEX IF NOT EXISTS idx_persistent_quadrics_structure_mode ON persistent_quadrics(structure_id, quadric_mode);
COMMIT;
)SQL";

// The same copy for path_persistent_quadrics, with its wider UNIQUE key. Its SELECT reads
// source_compartment, so on an old file it can run only after migrate has added that column.
constexpr const char* kPathQuadricRebuild = R"SQL(
BEGIN IMMEDIATE;
CREATE TABLE path_persistent_quadrics_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    structure_id INTEGER NOT NULL,
    path_index INTEGER NOT NULL,
    path_depth INTEGER NOT NULL,
    parent_path_index INTEGER,
    criterion TEXT NOT NULL,
    quadric_mode TEXT NOT NULL DEFAULT 'complement',
    time_step REAL NOT NULL,
    matrix_00 REAL, matrix_01 REAL, matrix_02 REAL,
    matrix_10 REAL, matrix_11 REAL, matrix_12 REAL,
    matrix_20 REAL, matrix_21 REAL, matrix_22 REAL,
    eigenvalue_1 REAL, eigenvalue_2 REAL, eigenvalue_3 REAL,
    source_compartment TEXT,
    FOREIGN KEY (structure_id) REFERENCES dendritic_structures(id) ON DELETE CASCADE,
    UNIQUE(structure_id, criterion, quadric_mode, path_index, time_step)
);
INSERT INTO path_persistent_quadrics_new (id, structure_id, path_index, path_depth, parent_path_index,
    criterion, quadric_mode, time_step,
    matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22,
    eigenvalue_1, eigenvalue_2, eigenvalue_3, source_compartment)
SELECT id, structure_id, path_index, path_depth, parent_path_index,
    criterion, 'complement', time_step,
    matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22,
    eigenvalue_1, eigenvalue_2, eigenvalue_3, source_compartment
FROM path_persistent_quadrics;
DROP TABLE path_persistent_quadrics;
ALTER TABLE path_persistent_quadrics_new RENAME TO path_persistent_quadrics;
CREATE INDEX IF NOT EXISTS idx_path_pq_structure_criterion ON path_persistent_quadrics(structure_id, criterion);
CREATE INDEX IF NOT EXISTS idx_path_pq_structure_criterion_mode ON path_persistent_quadrics(structure_id, criterion, quadric_mode);
COMMIT;
)SQL";

// A probe succeeds when the statement prepares; it is finalised without stepping.
bool column_exists(sql::Connection& connection, const char* probe) {
  return connection.prepare(probe).has_value();
}

// Indexes that files written by earlier versions may lack. The foreign-key child columns need theirs:
// without one, every deleted vertex row makes SQLite scan the whole edges table for children.
constexpr const char* kIndexScript = R"SQL(
CREATE INDEX IF NOT EXISTS idx_persistent_quadrics_structure_mode ON persistent_quadrics(structure_id, quadric_mode);
CREATE INDEX IF NOT EXISTS idx_path_pq_structure_criterion_mode ON path_persistent_quadrics(structure_id, criterion, quadric_mode);
CREATE INDEX IF NOT EXISTS idx_edges_vertex1 ON edges(vertex1_id);
CREATE INDEX IF NOT EXISTS idx_edges_vertex2 ON edges(vertex2_id);
CREATE INDEX IF NOT EXISTS idx_plot_interactions_viz_state ON plot_interactions(viz_state_id);
CREATE INDEX IF NOT EXISTS idx_plot_interactions_vertex ON plot_interactions(vertex_id);
)SQL";

// Every table and index that the schema script and the migrations create.
constexpr const char* kExpectedObjects[] = {
    "neurons", "dendritic_structures", "vertices", "edges", "quadric_matrices", "persistent_quadrics",
    "path_persistent_quadrics", "visualization_states", "plot_interactions", "analysis_results",
    "metadata_field_config", "idx_vertices_structure", "idx_vertices_parent", "idx_edges_structure",
    "idx_edges_vertex1", "idx_edges_vertex2", "idx_quadric_entity", "idx_persistent_quadrics_structure",
    "idx_persistent_quadrics_structure_mode", "idx_path_pq_structure_criterion",
    "idx_path_pq_structure_criterion_mode", "idx_plot_interactions_structure",
    "idx_plot_interactions_viz_state", "idx_plot_interactions_vertex", "idx_analysis_structure",
    "idx_analysis_type", "idx_metadata_field_enabled", "idx_metadata_field_order"};

// Reads, without writing, whether the file already holds everything the schema script, its seed
// rows and the migrations would write. Opening such a file then needs no write lock, so a second
// process can open it while another one is importing into it.
bool schema_is_current(sql::Connection& connection) {
  // sqlite_master also lists sqlite_sequence, the automatic indexes of UNIQUE constraints and any
  // other objects. Those match no expected name and are ignored, and because names are unique
  // within a schema, each expected name adds at most one.
  auto objects = connection.prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
  if (!objects) return false;
  std::size_t found = 0;
  while (true) {
    auto row = objects->step();
    // Any failed read counts as not current, which sends init_database on to the script and
    // migrate.
    if (!row) return false;
    if (!*row) break;
    auto name = objects->get_text(0);
    if (!name) return false;
    // Each row is compared with every expected name; a name outside the list adds nothing.
    for (const char* expected : kExpectedObjects) {
      if (*name == expected) ++found;
    }
  }
  // Example: a file written before the mode indexes holds 26 of the 28 expected names and fails
  // here. A new file after kSchema alone also holds 26, since only the rebuilds and kIndexScript
  // create those two indexes, so migrate always runs after the script.
  if (found != std::size(kExpectedObjects)) return false;
  // The first probe checks both path-table columns in one prepare; a missing column fails the
  // prepare.
  if (!column_exists(connection, "SELECT source_compartment, quadric_mode FROM path_persistent_quadrics LIMIT 0") ||
      !column_exists(connection, "SELECT quadric_mode FROM persistent_quadrics LIMIT 0")) {
    return false;
  }
  // The seed rows, with the options the script gives the sex field.
  auto seeds = connection.prepare(
      "SELECT count(*) FROM metadata_field_config WHERE field_name IN "
      "('species', 'brain_region', 'cell_type', 'strain', 'age') OR "
      "(field_name = 'sex' AND options = '[\"Male\", \"Female\", \"Unknown\"]')");
  if (!seeds) return false;
  auto row = seeds->step();
  // A failed step or a missing row also counts as not current.
  if (!row || !*row) return false;
  auto count = seeds->get_int64(0);
  // field_name is UNIQUE, so the count reaches 6 only with all five seeded names plus a sex row
  // carrying exactly those options. A sex row whose options were changed gives 5 and sends the
  // file through the script, whose UPDATE writes the options back.
  return count && *count == 6;
}

// The steps run in this order because the path rebuild copies source_compartment, which the first
// step adds. Each step is chosen by its own probe, so a file migrated only in part takes just the
// missing steps.
sql::Result<void> migrate(sql::Connection& connection) {
  if (!column_exists(connection, "SELECT source_compartment FROM path_persistent_quadrics LIMIT 0")) {
    // A failure here shows again at the path-quadric probe or at first use; nothing to undo.
    (void)connection.execute_batch(
        "ALTER TABLE path_persistent_quadrics ADD COLUMN source_compartment TEXT;");
  }
  if (!column_exists(connection, "SELECT quadric_mode FROM persistent_quadrics LIMIT 0")) {
    // A failed rebuild returns at once, and the later steps are not tried.
    if (auto r = connection.execute_batch(kPersistentQuadricRebuild); !r) return r;
  }
  if (!column_exists(connection, "SELECT quadric_mode FROM path_persistent_quadrics LIMIT 0")) {
    if (auto r = connection.execute_batch(kPathQuadricRebuild); !r) return r;
  }
  // Runs on every pass of migrate; each line is IF NOT EXISTS, so it creates only the indexes the
  // file lacks.
  return connection.execute_batch(kIndexScript);
}

}  // namespace

// Hands out the same text that init_database and init_memory_database run.
const char* schema_script() { return kSchema; }

sql::Result<sql::Connection> init_database(const std::string& path) {
  auto connection = sql::Connection::open(path);
  if (!connection) return connection;
  // Every failure after the open goes through fail, so a connection is returned only when all
  // steps have succeeded; otherwise the caller gets only the message.
  auto fail = [&](const std::string& error) -> sql::Result<sql::Connection> {
    // Closing rolls back a rebuild that stopped between its BEGIN and COMMIT.
    connection->close();
    return std::unexpected(error);
  };
  // foreign_keys is a setting of each connection, not of the file, so every open must set it.
  // Without it, the schema's references and ON DELETE CASCADE clauses are not enforced.
  if (auto r = connection->execute_batch("PRAGMA foreign_keys = ON;PRAGMA synchronous = NORMAL;"); !r) {
    return fail(r.error());
  }
  // Switching to write-ahead logging needs the write lock, but only when the file is not in that
  // mode yet; asking for the mode a file already has writes nothing.
  if (auto r = connection->execute_batch("PRAGMA journal_mode = WAL;"); !r) return fail(r.error());
  // When the check passes, neither the script nor migrate runs. Otherwise both run, the script
  // first, so that migrate's probes and rebuilds find every table present.
  if (!schema_is_current(*connection)) {
    if (auto r = connection->execute_batch(kSchema); !r) return fail(r.error());
    if (auto r = migrate(*connection); !r) return fail(r.error());
  }
  // Known from the open, while the name still names the file: the log and index it lets go of.
  connection->open_companions();
  return connection;
}

sql::Result<sql::Connection> init_memory_database() {
  auto connection = sql::Connection::open_memory();
  if (!connection) return connection;
  // foreign_keys is set for this connection as init_database does for a file. The script then
  // creates every table with its current columns, so there is no old layout to migrate.
  if (auto r = connection->execute_batch("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  if (auto r = connection->execute_batch(kSchema); !r) return std::unexpected(r.error());
  return connection;
}

}  // namespace selvane::desktop
