/*
 * Imports every SWC file of a folder into a new in-memory database that replaces the open one.
 * load_directory_to_memory first checks the folder and collects its files, refusing without
 * touching the database if there are none. It then swaps in the in-memory database through
 * replace_with_memory_database. Next it holds the connection lock while store_file writes each
 * file's neuron, structure, vertices, edges and three structure quadrics in one transaction.
 * Cancellation is checked between files, and the answer lists one error text per failed file.
 */
#include "desktop/memory_directory.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/swc_import.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "desktop/user_files.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// Straight-line length between two points, used for each edge row and for the structure's total
// length; (0,0,0) to (3,4,0) gives 5.
double distance(const m::Vec3& a, const m::Vec3& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Vertex keys carry the structure's row id in front, so the same SWC vertex id in two files gives
// two different keys; structure 7 gives "7-" followed by the vertex id text.
std::string prefixed(const std::string& structure, m::VertexId id) {
  return structure + "-" + m::vertex_id_to_string(id);
}

// A path whose derived name is not valid UTF-8 is stored as "unknown", so several such files can
// share that name.
std::string neuron_name(const fs::path& path) {
  std::string name = m::neuron_name_from_path(path);
  return is_valid_utf8(name) ? name : "unknown";
}

// The path is kept as given: on Linux a backslash is a legal file-name character, and turning it into
// "/" would make the stored source path name a file that does not exist.
std::string source_text(const fs::path& path) { return path_text(path); }

// Stores one file's tree in one transaction. The error is the text for the answer's list.
std::expected<void, std::string> store_file(sql::Connection& connection, const fs::path& path,
                                            const std::string& name) {
  // A load failure returns before any transaction is begun, so nothing of this file is written.
  auto tree = m::load_swc_dendrite(path);
  if (!tree) return std::unexpected(fmt::format("{}: {}", name, tree.error().display()));

  // The only commit is the last step, so every early return below leaves this transaction
  // uncommitted.
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction)
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, transaction.error()));

  NeuronRecord neuron;
  neuron.name = name;
  neuron.source_file = source_text(path);
  neuron.is_active = true;
  auto neuron_id = insert_neuron(connection, neuron);
  if (!neuron_id)
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, neuron_id.error()));

  // The root is the first vertex without a parent; with no such vertex, root_vertex_id keeps the
  // value from new_structure_record.
  DendriticStructureRecord structure = new_structure_record(*neuron_id, "full");
  structure.structure_type = "full_tree";
  for (const m::Vertex& v : tree->vertices) {
    if (!v.parent) {
      structure.root_vertex_id = m::vertex_id_to_string(v.id);
      break;
    }
  }
  structure.num_vertices = static_cast<std::int64_t>(tree->vertices.size());
  structure.num_edges = static_cast<std::int64_t>(tree->edges.size());
  // The total length is the sum of the edge lengths, computed the same way as each edge row's
  // length below.
  for (const m::Edge& e : tree->edges) structure.total_length += distance(e.position1, e.position2);
  // The branch order is stored as 0 whatever the tree's shape.
  structure.max_branch_order = 0;
  auto structure_id = insert_structure(connection, structure);
  if (!structure_id) {
    return std::unexpected(fmt::format("{}: Failed to create structure - {}", name, structure_id.error()));
  }
  // The structure id as text serves two purposes: it is the prefix of every vertex key, and it is
  // the entity_id of the three quadric rows.
  const std::string s = std::to_string(*structure_id);

  std::vector<VertexRecord> vertices;
  vertices.reserve(tree->vertices.size());
  for (const m::Vertex& v : tree->vertices) {
    VertexRecord r;
    r.id = prefixed(s, v.id);
    r.structure_id = *structure_id;
    r.x = v.x();
    r.y = v.y();
    r.z = v.z();
    r.radius = v.radius;
    // The parent key is built with the same prefix, so it names the parent's own row key.
    if (v.parent) r.parent_id = prefixed(s, *v.parent);
    if (v.degree) r.degree = static_cast<std::int64_t>(*v.degree);
    r.is_branch_point = v.is_branch_point.value_or(false);
    r.path_distance = v.path_distance;
    vertices.push_back(std::move(r));
  }
  if (auto r = insert_vertices(connection, vertices); !r) {
    return std::unexpected(fmt::format("{}: Failed to store vertices - {}", name, r.error()));
  }

  std::vector<EdgeRecord> edges;
  edges.reserve(tree->edges.size());
  for (const m::Edge& e : tree->edges) {
    EdgeRecord r;
    r.structure_id = *structure_id;
    // Edge ends use the same prefixed keys as the vertex rows above, so both tables agree on
    // vertex names.
    r.vertex1_id = prefixed(s, e.vertex1);
    r.vertex2_id = prefixed(s, e.vertex2);
    r.length = distance(e.position1, e.position2);
    edges.push_back(std::move(r));
  }
  if (auto r = insert_edges(connection, edges); !r) {
    return std::unexpected(fmt::format("{}: Failed to store edges - {}", name, r.error()));
  }

  // Each entry pairs one of the tree's summed quadric matrices with its entity_type row key and
  // the label used in error text.
  struct Summed {
    const char* entity_type;
    const m::Mat3* matrix;
    const char* label;
  };
  for (const Summed& sum : {Summed{"structure_node", &tree->node_quadric_sum, "node"},
                            Summed{"structure_edge", &tree->complement_quadric_sum, "edge"},
                            Summed{"structure_y_edge", &tree->direction_quadric_sum, "y_edge"}}) {
    // An eigenvalue failure aborts the whole file, while a failed store of the row is ignored
    // below.
    auto eigenvalues = m::symmetric_eigenvalues_3x3(*sum.matrix);
    if (!eigenvalues) {
      return std::unexpected(fmt::format("{}: Failed to compute {} eigenvalues - {}", name, sum.label,
                                         eigenvalues.error().display()));
    }
    QuadricMatrixRecord row;
    row.entity_type = sum.entity_type;
    row.entity_id = s;
    row.matrix = *sum.matrix;
    row.eigenvalue_1 = (*eigenvalues)[0];
    row.eigenvalue_2 = (*eigenvalues)[1];
    row.eigenvalue_3 = (*eigenvalues)[2];
    // A structure quadric that cannot be stored only leaves the eigenvalue summary missing.
    (void)upsert_quadric_matrix(connection, row);
  }
  // A failed commit is reported with the same "Failed to create neuron" wording as a failed begin.
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, r.error()));
  }
  return {};
}

// Puts the new in-memory database in place of the open one and records the folder as its path.
std::expected<void, std::string> replace_with_memory_database(DatabaseState& state,
                                                              const fs::path& directory) {
  {
    // The connection lock lives only in this block, so it is released before the path lock is
    // taken, and the two are never held together here.
    auto lock = state.lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto memory = init_memory_database();
    if (!memory) return std::unexpected("Failed to create in-memory database: " + memory.error());
    // The new in-memory connection takes the place of the open one in the locked slot.
    lock->reset(std::make_unique<sql::Connection>(std::move(*memory)));
    // If marking the state fails, the new connection is already in place but the path is not yet
    // updated.
    if (auto r = set_in_memory(state, true); !r) return r;
  }
  auto path_guard = state.path_part().lock();
  if (!path_guard) return std::unexpected("Failed to lock database path: " + path_guard.error());
  **path_guard = directory;
  return {};
}

}  // namespace

CommandResult load_directory_to_memory(CommandContext& context, const Args& args) {
  CancellationState& cancellation = context.state.cancellation;
  // The cancellation state is reset first, so a request left over from an earlier command does not
  // stop this import.
  cancellation.reset();
  const fs::path directory(args.text("directoryPath"));
  const bool recursive = args.opt_boolean("includeSubdirectories").value_or(false);

  std::error_code ec;
  fs::file_status status = fs::status(directory, ec);
  // Status is read with an error code, so an unreadable path gives a refusal rather than an
  // exception; a refusal here leaves the open database untouched.
  if (ec || !fs::exists(status)) return answer(import_refused("Directory does not exist"));
  std::vector<fs::path> files;
  if (auto r = m::collect_swc_files(directory, recursive, files); !r)
    return answer(import_refused(r.error()));
  if (files.empty()) return answer(import_refused("No SWC files found in directory"));

  DatabaseState& database = context.state.database;
  // From here on the open database has been replaced, even if every file later fails.
  if (auto r = replace_with_memory_database(database, directory); !r) return std::unexpected(r.error());
  // The lock is taken again and held across the whole import loop.
  auto lock = database.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  if (!lock->has_connection()) return std::unexpected(err_database_not_initialized());

  ImportDirectoryResult result;
  for (const fs::path& path : files) {
    // Cancellation is only checked between files, so a file already being stored is finished.
    if (cancellation.requested()) break;
    const std::string name = neuron_name(path);
    if (auto stored = store_file(lock->connection(), path, name); !stored) {
      result.errors.push_back(stored.error());
      continue;
    }
    ++result.imported_count;
  }
  // The cancel message is itself pushed into errors, so it adds to failed_count. For example, 3
  // files where 1 fails and 2 are imported give success true and failed_count 1. The same run
  // cancelled after them gives success false and failed_count 2.
  const bool cancelled = cancellation.requested();
  if (cancelled) {
    result.errors.push_back("Operation cancelled by user");
    result.error = "Operation cancelled";
  }
  result.failed_count = result.errors.size();
  result.success = !cancelled && result.imported_count > 0;
  result.is_in_memory = true;
  return answer(result);
}

}  // namespace selvane::desktop
