#pragma once
// Typed queries of the maintenance commands (merge, deletion, recompute): reading every derived row
// of one structure so it can be copied, and the counts and deletions of evolving-quadric rows that
// the recompute decides by. Like the other typed queries they prepare on every call, bind by number
// and return SQLite's message unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/database/connection.h"
#include "desktop/database/records.h"

namespace selvane::desktop {

// Opens an existing database file for reading only: nothing is created, no schema script or
// migration runs, and no write can reach the file. A missing file fails with SQLite's message.
sql::Result<sql::Connection> open_database_read_only(const std::string& path);

// Which optional columns a database file has. Files written before quadric modes and source
// compartments were stored lack them; a file opened read-only is never migrated, so readers of such
// a file substitute the values the migration would have written.
struct StoredColumns {
  bool persistent_quadric_mode = true;
  bool path_quadric_mode = true;
  bool path_source_compartment = true;
};
StoredColumns probe_stored_columns(sql::Connection& connection);

// The per-vertex and per-edge quadric rows of a structure (entity ids "S-..."), by entity id.
sql::Result<std::vector<QuadricMatrixRecord>> get_entity_quadrics(sql::Connection& connection,
                                                                  std::int64_t structure_id);

// Every evolving-quadric row of a structure, all quadric modes, by mode then time step.
sql::Result<std::vector<PersistentQuadricRecord>> get_persistent_quadrics(sql::Connection& connection,
                                                                          std::int64_t structure_id,
                                                                          const StoredColumns& columns = {});

// Every per-path evolving-quadric row stored under a structure, all criteria and modes.
sql::Result<std::vector<PathPersistentQuadricRecord>> get_path_persistent_quadrics(
    sql::Connection& connection, std::int64_t structure_id, const StoredColumns& columns = {});

// Edge rows stored for a structure.
sql::Result<std::int64_t> count_edges(sql::Connection& connection, std::int64_t structure_id);

// What counts as a stored evolving quadric, for the recompute (which skips such a structure) and for
// the missing-data check alike: a row of persistent_quadrics in the mode the recompute writes and the
// curves read by default. An import's rows carry the mode "complement" and do not count, so right after
// an import the check names exactly the structures that a plain recompute then fills in.
inline constexpr const char* kStoredEvolvingQuadricMode = "direction";
sql::Result<bool> has_stored_evolving_quadric(sql::Connection& connection, std::int64_t structure_id);
// Structures whose recorded vertex and edge counts are both positive and that have no stored
// evolving quadric.
sql::Result<std::int64_t> count_structures_missing_evolving_quadrics(sql::Connection& connection);

// Removes the rows of persistent_quadrics of one structure and quadric mode.
sql::Result<void> delete_persistent_quadrics(sql::Connection& connection, std::int64_t structure_id,
                                             const std::string& quadric_mode);

// Rows of path_persistent_quadrics under `target_structure_id` for one criterion and mode that came
// from the compartment `source_compartment` (none matches rows stored without a compartment).
sql::Result<std::int64_t> count_path_persistent_quadrics(
    sql::Connection& connection, std::int64_t target_structure_id, const std::string& criterion,
    const std::string& quadric_mode, const std::optional<std::string>& source_compartment);

}  // namespace selvane::desktop
