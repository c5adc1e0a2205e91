#pragma once
// Typed queries over neurons and dendritic_structures. Each call prepares its statement, binds by
// number, and returns SQLite's message unchanged on failure; callers add their own prefix.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/database/connection.h"
#include "desktop/database/records.h"

namespace selvane::desktop {

namespace sql {
class Statement;
}

// Row mappers: columns by position, in the order of the select lists below.
sql::Result<NeuronRecord> neuron_from_row(const sql::Statement& row);
sql::Result<DendriticStructureRecord> structure_from_row(const sql::Statement& row);

// The select lists the mappers read.
inline constexpr const char* kNeuronColumns =
    "id, name, species, brain_region, source_file, date_imported, metadata, is_active";
inline constexpr const char* kStructureColumns =
    "id, neuron_id, name, structure_type, root_vertex_id, num_vertices, num_edges, total_length, "
    "max_branch_order, date_created, is_visible, color";

sql::Result<bool> count_active_neurons_by_name(sql::Connection& connection, const std::string& name);
sql::Result<std::optional<std::int64_t>> find_inactive_neuron_id(sql::Connection& connection,
                                                                 const std::string& name);
sql::Result<std::optional<NeuronRecord>> get_neuron(sql::Connection& connection, std::int64_t id);
// Active and inactive alike, newest first.
sql::Result<std::vector<NeuronRecord>> list_neurons(sql::Connection& connection);
// The database assigns id and date_imported.
sql::Result<std::int64_t> insert_neuron(sql::Connection& connection, const NeuronRecord& record);
// Never writes date_imported; a record without id (or without a row) updates nothing.
sql::Result<void> update_neuron(sql::Connection& connection, const NeuronRecord& record);
// Removes the neuron with its structures and every row stored under them, in one transaction.
sql::Result<void> delete_neuron(sql::Connection& connection, std::int64_t id);
// The same inside the caller's transaction, without a savepoint of its own, for callers that roll
// back their whole transaction when it fails: a savepoint keeps a copy of every page the deletion
// changes until it ends. Foreign keys must be deferred in that transaction
// ("PRAGMA defer_foreign_keys = ON"), as vertex rows go before the rows that refer to them.
sql::Result<void> delete_neuron_rows(sql::Connection& connection, std::int64_t id);

// Oldest first.
sql::Result<std::vector<DendriticStructureRecord>> list_structures(sql::Connection& connection,
                                                                   std::int64_t neuron_id);
sql::Result<std::optional<DendriticStructureRecord>> get_structure(sql::Connection& connection,
                                                                   std::int64_t id);
inline constexpr const char* kInsertStructureSql =
    "INSERT INTO dendritic_structures (neuron_id, name, structure_type, root_vertex_id, num_vertices, "
    "num_edges, total_length, max_branch_order, is_visible, color) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
sql::Result<std::int64_t> insert_structure(sql::Connection& connection,
                                           const DendriticStructureRecord& record);
DendriticStructureRecord new_structure_record(std::int64_t neuron_id, std::string name);

// Deletes the quadric_matrices rows of one structure: those of its vertices and edges (entity ids
// "S-...") and its three structure-level rows (entity id "S"). Runs on the caller's transaction.
sql::Result<void> delete_structure_quadrics(sql::Connection& connection, std::int64_t structure_id);

}  // namespace selvane::desktop
