/*
 * Maps rows of neurons and dendritic_structures to records and writes records back, each query
 * preparing its own statement and binding by number. The row mappers read columns by position in
 * the order of kNeuronColumns and kStructureColumns, so a select list and its mapper must change
 * together. Deletion has two layers: delete_neuron opens a transaction, defers foreign-key checks
 * and calls delete_neuron_rows. delete_neuron_rows removes each structure's quadric, plot, edge
 * and vertex rows before the neuron row and leaves the remaining rows to the schema's cascades.
 */
#include "desktop/database/neuron_queries.h"

#include <string>

#include "desktop/database/query_support.h"
#include "desktop/database/statement.h"
#include "desktop/database/transaction.h"

namespace selvane::desktop {

sql::Result<NeuronRecord> neuron_from_row(const sql::Statement& row) {
  NeuronRecord r;
  // The id is read with the plain integer reader into the optional field, so a record read back
  // always has its id set.
  SELVANE_TRY(sql::read_columns(row, sql::RequiredId{r.id}, r.name, r.species, r.brain_region, r.source_file,
                                r.date_imported, r.metadata, r.is_active));
  return r;
}

sql::Result<DendriticStructureRecord> structure_from_row(const sql::Statement& row) {
  DendriticStructureRecord r;
  SELVANE_TRY(sql::read_columns(row, sql::RequiredId{r.id}, r.neuron_id, r.name, r.structure_type,
                                r.root_vertex_id, r.num_vertices, r.num_edges, r.total_length,
                                r.max_branch_order, r.date_created, r.is_visible, r.color));
  return r;
}

using sql::read_all;
using sql::read_one;

// Counts rather than tests for existence and returns true for one or more matches. name is UNIQUE
// in neurons, so the count is 0 or 1.
sql::Result<bool> count_active_neurons_by_name(sql::Connection& connection, const std::string& name) {
  auto st = connection.prepare("SELECT COUNT(*) FROM neurons WHERE name = ?1 AND is_active = 1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, name));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  std::int64_t count = 0;
  SELVANE_TRY_ASSIGN(count, st->get_int64(0));
  return count > 0;
}

sql::Result<std::optional<std::int64_t>> find_inactive_neuron_id(sql::Connection& connection,
                                                                 const std::string& name) {
  auto st = connection.prepare("SELECT id FROM neurons WHERE name = ?1 AND is_active = 0 LIMIT 1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, name));
  // read_one yields an empty optional when no inactive row has this name, and an error only when
  // the step or the read fails.
  return read_one<std::int64_t>(*st, [](const sql::Statement& row) { return row.get_int64(0); });
}

sql::Result<std::optional<NeuronRecord>> get_neuron(sql::Connection& connection, std::int64_t id) {
  auto st = connection.prepare(std::string("SELECT ") + kNeuronColumns + " FROM neurons WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, id));
  // An unknown id gives an empty optional, not an error.
  return read_one<NeuronRecord>(*st, neuron_from_row);
}

sql::Result<std::vector<NeuronRecord>> list_neurons(sql::Connection& connection) {
  // date_imported holds CURRENT_TIMESTAMP text in "YYYY-MM-DD HH:MM:SS" form, which sorts as it
  // reads, so DESC puts the newest first.
  auto st = connection.prepare(std::string("SELECT ") + kNeuronColumns +
                               " FROM neurons ORDER BY date_imported DESC");
  if (!st) return std::unexpected(st.error());
  return read_all<NeuronRecord>(*st, neuron_from_row);
}

sql::Result<std::int64_t> insert_neuron(sql::Connection& connection, const NeuronRecord& r) {
  auto st = connection.prepare(
      "INSERT INTO neurons (name, species, brain_region, source_file, metadata, is_active) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return std::unexpected(st.error());
  // Six fields are bound as ?1 to ?6. id and date_imported are never written, so the database
  // assigns both.
  SELVANE_TRY(st->bind_all(r.name, r.species, r.brain_region, r.source_file, r.metadata, r.is_active));
  SELVANE_TRY(st->execute());
  // last_insert_rowid is this insert's id only if nothing else inserts on the connection between
  // execute and this call.
  return connection.last_insert_rowid();
}

sql::Result<void> update_neuron(sql::Connection& connection, const NeuronRecord& r) {
  auto st = connection.prepare(
      "UPDATE neurons SET name = ?1, species = ?2, brain_region = ?3, source_file = ?4, metadata = ?5, "
      "is_active = ?6 WHERE id = ?7");
  if (!st) return std::unexpected(st.error());
  // r.id is bound last, as ?7. An UPDATE that matches no row still succeeds, so a missing neuron
  // is not reported.
  SELVANE_TRY(st->bind_all(r.name, r.species, r.brain_region, r.source_file, r.metadata, r.is_active, r.id));
  return st->execute();
}

sql::Result<void> delete_structure_quadrics(sql::Connection& connection, std::int64_t structure_id) {
  // Range over the index (entity_type, entity_id): "S-" <= id < "S." holds exactly the ids that
  // begin with S and a hyphen ("." follows "-"), so structure 3 never takes the rows of 31.
  auto st = connection.prepare(
      "DELETE FROM quadric_matrices WHERE (entity_type IN ('vertex', 'edge') AND entity_id >= ?1 AND "
      "entity_id < ?2) OR (entity_type IN ('structure_node', 'structure_edge', 'structure_y_edge') AND "
      "entity_id = ?3)");
  if (!st) return std::unexpected(st.error());
  std::string id = std::to_string(structure_id);
  // ?1 and ?2 bound the range of vertex and edge ids, and ?3 is the bare id that the three
  // structure-level rows carry. For structure 5 the values are "5-", "5." and "5".
  SELVANE_TRY(st->bind_all(id + "-", id + ".", id));
  return st->execute();
}

sql::Result<void> delete_neuron(sql::Connection& connection, std::int64_t id) {
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  // SQLite switches defer_foreign_keys off at each COMMIT or ROLLBACK, so it is set after begin
  // and affects only this deletion.
  SELVANE_TRY(connection.execute_batch("PRAGMA defer_foreign_keys = ON;"));
  SELVANE_TRY(delete_neuron_rows(connection, id));
  // Deferred foreign keys are checked here, so a dangling reference fails the commit rather than a
  // single delete.
  return transaction->commit();
}

sql::Result<void> delete_neuron_rows(sql::Connection& connection, std::int64_t id) {
  std::vector<std::int64_t> structure_ids;
  {
    // The ids are collected first, and the select statement ends with this block, so no statement
    // is still stepping dendritic_structures while the deletes run.
    auto st = connection.prepare("SELECT id FROM dendritic_structures WHERE neuron_id = ?1");
    if (!st) return std::unexpected(st.error());
    SELVANE_TRY(st->bind(1, id));
    auto ids = read_all<std::int64_t>(*st, [](const sql::Statement& row) { return row.get_int64(0); });
    if (!ids) return std::unexpected(ids.error());
    structure_ids = std::move(*ids);
  }
  // A neuron without structures goes straight to deleting its own row.
  if (!structure_ids.empty()) {
    // One statement per structure, prepared once: an expression with one term per structure would
    // hit SQLite's expression-depth limit for neurons with many structures.
    auto plots = connection.prepare("DELETE FROM plot_interactions WHERE structure_id = ?1");
    if (!plots) return std::unexpected(plots.error());
    auto edges = connection.prepare("DELETE FROM edges WHERE structure_id = ?1");
    if (!edges) return std::unexpected(edges.error());
    auto vertices = connection.prepare("DELETE FROM vertices WHERE structure_id = ?1");
    if (!vertices) return std::unexpected(vertices.error());
    for (std::int64_t structure_id : structure_ids) {
      // quadric_matrices has no foreign key to structures, so its rows go only through this
      // explicit delete. plot_interactions refers to structures and vertices without a cascade, so
      // its rows go before the vertices.
      SELVANE_TRY(delete_structure_quadrics(connection, structure_id));
      for (sql::Statement* st : {&*plots, &*edges, &*vertices}) {
        // Each reused statement is reset before it is bound again, because a statement that has
        // run to completion must be reset before it can run again.
        st->reset();
        SELVANE_TRY(st->bind(1, structure_id));
        SELVANE_TRY(st->execute());
      }
    }
  }
  // Deleting the neuron row cascades to dendritic_structures and from there to
  // persistent_quadrics, path_persistent_quadrics and analysis_results. The cascade acts only
  // while foreign_keys is on, which init_database sets.
  auto st = connection.prepare("DELETE FROM neurons WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, id));
  return st->execute();
}

sql::Result<std::vector<DendriticStructureRecord>> list_structures(sql::Connection& connection,
                                                                   std::int64_t neuron_id) {
  auto st =
      connection.prepare(std::string("SELECT ") + kStructureColumns +
                         " FROM dendritic_structures WHERE neuron_id = ?1 ORDER BY date_created ASC, id ASC");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, neuron_id));
  return read_all<DendriticStructureRecord>(*st, structure_from_row);
}

sql::Result<std::optional<DendriticStructureRecord>> get_structure(sql::Connection& connection,
                                                                   std::int64_t id) {
  auto st = connection.prepare(std::string("SELECT ") + kStructureColumns +
                               " FROM dendritic_structures WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->bind(1, id));
  return read_one<DendriticStructureRecord>(*st, structure_from_row);
}

sql::Result<std::int64_t> insert_structure(sql::Connection& connection, const DendriticStructureRecord& r) {
  auto st = connection.prepare(kInsertStructureSql);
  if (!st) return std::unexpected(st.error());
  // kInsertStructureSql names ten columns, bound here in the same order. id and date_created come
  // from the database.
  SELVANE_TRY(st->bind_all(r.neuron_id, r.name, r.structure_type, r.root_vertex_id, r.num_vertices,
                           r.num_edges, r.total_length, r.max_branch_order, r.is_visible, r.color));
  SELVANE_TRY(st->execute());
  return connection.last_insert_rowid();
}

// All other fields keep the defaults of DendriticStructureRecord: the structure is visible, has
// zero counts and has no type, which is_whole_tree_type reads as a whole tree.
DendriticStructureRecord new_structure_record(std::int64_t neuron_id, std::string name) {
  DendriticStructureRecord r;
  r.neuron_id = neuron_id;
  r.name = std::move(name);
  return r;
}

}  // namespace selvane::desktop
