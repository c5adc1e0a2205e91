#include "desktop/database_commands/database_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/change_events.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/lost_rows.h"
#include "desktop/database/maintenance_queries.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/statement.h"
#include "desktop/database/swc_import.h"
#include "desktop/database/tree_queries.h"
#include "desktop/json_values.h"
#include "desktop/structures/tree_records.h"
#include "desktop/structures/user_files.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"
#include "util/held_files.h"
#include "util/log.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = "selvane::database";

// ---- storing SWC files ---------------------------------------------------------------------------

// `refused`: the texts of given paths that were left out before the run; they come first among the
// errors and count as failed files. `expected`: the database the calling page shows, when it said.
CommandResult run_import(CommandContext& context, const std::vector<fs::path>& files,
                         const std::optional<std::string>& expected, std::vector<std::string> refused = {}) {
  auto lock = get_open_connection(context.state.database, expected);
  if (!lock) return std::unexpected(lock.error());
  ImportDirectoryResult result = import_swc_files(lock->connection(), files, context.cancellation);
  if (!refused.empty()) {
    result.errors.insert(result.errors.begin(), std::make_move_iterator(refused.begin()),
                         std::make_move_iterator(refused.end()));
    result.failed_count = result.errors.size();
  }
  return answer(ordered_json(result));
}

}  // namespace

CommandResult import_swc_files_to_db(CommandContext& context, const Args& args) {
  std::vector<std::string> given = args.text_list("filePaths");
  if (given.empty()) return answer(ordered_json(import_refused("No files provided")));
  // Every chosen path that is not an SWC file is named with its reason, as "{file name}: {reason}".
  std::vector<fs::path> files;
  std::vector<std::string> refused;
  for (const std::string& text : given) {
    fs::path path(text);
    if (auto reason = swc_file_path_refusal(path)) {
      const std::string name = path_text(path.filename());
      refused.push_back(fmt::format("{}: {}", name.empty() ? text : name, *reason));
      continue;
    }
    files.push_back(std::move(path));
  }
  if (files.empty()) {
    ImportDirectoryResult result = import_refused("No valid SWC files in the provided paths");
    result.errors = std::move(refused);
    result.failed_count = result.errors.size();
    return answer(ordered_json(result));
  }
  return run_import(context, files, args.opt_text("databasePath"), std::move(refused));
}

CommandResult import_directory_to_db(CommandContext& context, const Args& args) {
  fs::path directory(args.text("directoryPath"));
  bool recursive = args.opt_boolean("includeSubdirectories").value_or(false);
  std::error_code ec;
  fs::file_status status = fs::status(directory, ec);
  if (ec || !fs::exists(status)) return answer(ordered_json(import_refused("Directory does not exist")));
  std::vector<fs::path> files;
  if (auto listed = m::collect_swc_files(directory, recursive, files); !listed) {
    return answer(ordered_json(import_refused(listed.error())));
  }
  if (files.empty()) return answer(ordered_json(import_refused("No SWC files found in directory")));
  return run_import(context, files, std::nullopt);
}

// ---- stored structures ---------------------------------------------------------------------------

namespace {

VertexData vertex_data_from_row(const VertexRecord& row) {
  VertexData d;
  d.id = row.id;
  d.parent_id = row.parent_id;
  d.x = row.x;
  d.y = row.y;
  d.z = row.z;
  d.path_distance = row.path_distance;
  if (row.degree) d.degree = static_cast<std::uint64_t>(*row.degree < 0 ? 0 : *row.degree);
  d.radius = row.radius;
  d.is_root = !row.parent_id.has_value();
  d.is_leaf = row.parent_id.has_value() && row.degree.has_value() && *row.degree < 2;
  d.is_branch_point = row.is_branch_point.value_or(false);
  if (!row.degree) {
    d.n_children = 0;
  } else if (row.parent_id) {
    d.n_children = *row.degree > 0 ? static_cast<std::uint64_t>(*row.degree - 1) : 0;
  } else {
    d.n_children = *row.degree > 0 ? static_cast<std::uint64_t>(*row.degree) : 0;
  }
  return d;
}

// The most text the stored rows take as load_structure_from_db writes them (ids need no escapes):
// the fixed text of each record, its ids, and the longest form of its numbers.
std::size_t stored_rows_text_size(const std::vector<VertexRecord>& vertices,
                                  const std::vector<EdgeRecord>& edges) {
  std::size_t size = 32;
  for (const VertexRecord& row : vertices) {
    size += 300 + row.id.size() + row.parent_id.value_or("").size();
  }
  for (const EdgeRecord& row : edges) size += 32 + row.vertex1_id.size() + row.vertex2_id.size();
  return size;
}

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

}  // namespace

CommandResult get_neuron_structures(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  auto structures = list_structures(lock->connection(), args.integer("neuronId"));
  if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
  ordered_json list = ordered_json::array();
  for (const auto& s : *structures) {
    if (!s.id) continue;
    ordered_json info = ordered_json::object();
    info["id"] = *s.id;
    info["name"] = s.name;
    info["structureType"] = or_null(s.structure_type);
    info["numVertices"] = s.num_vertices;
    info["numEdges"] = s.num_edges;
    list.push_back(std::move(info));
  }
  return answer(list);
}

CommandResult load_structure_from_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  std::int64_t structure_id = args.integer("structureId");

  auto structure = get_structure(connection, structure_id);
  if (!structure) return std::unexpected("Failed to get structure: " + structure.error());
  if (!*structure) return std::unexpected(std::string("Structure not found"));
  auto neuron = get_neuron(connection, (*structure)->neuron_id);
  if (!neuron) return std::unexpected("Failed to get neuron: " + neuron.error());
  if (!*neuron) return std::unexpected(err_neuron_not_found());
  auto vertices = get_vertices(connection, structure_id);
  if (!vertices) return std::unexpected("Failed to get vertices: " + vertices.error());
  auto edges = get_edges(connection, structure_id);
  if (!edges) return std::unexpected("Failed to get edges: " + edges.error());

  const DendriticStructureRecord& s = **structure;
  log::debug(
      kLogTarget,
      fmt::format("[load_structure_from_db] structure_id={}, name='{}', type={}, num_vertices_meta={}, "
                  "actual_vertices={}, actual_edges={}",
                  structure_id, s.name, optional_debug(s.structure_type), s.num_vertices, vertices->size(),
                  edges->size()));

  std::optional<fs::path> source;
  if ((*neuron)->source_file) {
    source = resolve_source_path(*(*neuron)->source_file, database_directory(context.state.database));
  }

  // Written straight: a stored tree can be large, and its rows are already text.
  std::optional<m::Dendrite> tree;
  const std::string type = s.structure_type.value_or("");
  const bool rebuilt = type == "full" || type == "soma" || type == "axon" || type == "basal_dendrite" ||
                       type == "apical_dendrite";
  if (vertices->empty() && s.num_vertices > 0 && rebuilt) {
    // From what is still the stored neuron: its source file while the file is that neuron (as the
    // recompute writes lost rows again).
    auto lost = lost_structure_source(connection, **neuron, database_directory(context.state.database));
    if (!lost) return std::unexpected(lost.error());
    const SourceFile& file = lost->file;
    if (!lost->neuron && file.read_error) return std::unexpected("Fallback load failed: " + *file.read_error);
    if (!lost->neuron && lost->file_refused)
      return std::unexpected(lost_structure_refusal(**neuron, s, *lost->refused));
    if (lost->neuron) {
      log::info(kLogTarget,
                lost->whole_tree_rows
                    ? fmt::format("[load_structure_from_db] Falling back to the rows of whole tree {}",
                                  *lost->whole_tree_rows)
                    : "[load_structure_from_db] Falling back to source file: " + path_text(*file.path));
      auto found = lost_structure_tree(*lost, s.structure_type);
      if (!found) return std::unexpected("Fallback load failed: " + found.error());
      tree = std::move(*found);
    }
  }

  const std::string source_text = source ? path_text(*source) : std::string();
  std::size_t expected_size = s.name.size() + (*neuron)->name.size() + source_text.size() + 128;
  if (tree) {
    expected_size += dendrite_text_bound(*tree);
  } else {
    expected_size += stored_rows_text_size(*vertices, *edges);
  }
  JsonWriter w(expected_size);
  w.begin_object();
  if (tree) {
    write_dendrite_lists(w, *tree);
  } else {
    w.key("vertices");
    w.begin_array();
    for (const auto& row : *vertices) write_json(w, vertex_data_from_row(row));
    w.end_array();
    w.key("edges");
    w.begin_array();
    for (const auto& row : *edges) write_json(w, EdgeData{row.vertex1_id, row.vertex2_id});
    w.end_array();
  }
  w.field("structureName", s.name);
  w.field("neuronName", (*neuron)->name);
  w.key("sourceFile");
  if (source) {
    w.value(source_text);
  } else {
    w.null();
  }
  w.end_object();
  return written_answer(std::move(w));
}

CommandResult compute_eigenvalues_from_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  const std::string edge_type =
      args.opt_text("quadricMode").value_or("") == "direction" ? "structure_y_edge" : "structure_edge";
  auto rows = get_structure_quadrics(lock->connection(), args.integer("structureId"));
  if (!rows) return std::unexpected("Failed to get quadric matrices: " + rows.error());
  auto find = [&](const std::string& type) -> const QuadricMatrixRecord* {
    for (const auto& row : *rows) {
      if (row.entity_type == type) return &row;
    }
    return nullptr;
  };
  const QuadricMatrixRecord* node = find("structure_node");
  if (node == nullptr) return std::unexpected(std::string("No node quadric found for this structure"));
  auto node_info = m::quadric_eigenvalue_info(node->matrix);
  if (!node_info) return std::unexpected(node_info.error());
  const QuadricMatrixRecord* edge = find(edge_type);
  if (edge == nullptr)
    return std::unexpected(fmt::format("No {} quadric found for this structure", edge_type));
  auto edge_info = m::quadric_eigenvalue_info(edge->matrix);
  if (!edge_info) return std::unexpected(edge_info.error());

  EigenvalueData data;
  data.eigenvalues = node_info->eigenvalues;
  data.anisotropy = node_info->anisotropy;
  data.planarity = node_info->planarity;
  data.linearity = node_info->linearity;
  data.trace = node_info->trace;
  data.node_quadric = *node_info;
  data.edge_quadric = *edge_info;
  return answer(ordered_json(data));
}

CommandResult check_evolving_quadrics(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database, args.opt_text("databasePath"), ShownUse::read);
  if (!lock) return std::unexpected(lock.error());
  auto count = count_structures_missing_evolving_quadrics(lock->connection());
  if (!count) return std::unexpected("Failed to check persistent quadrics: " + count.error());
  ordered_json out = ordered_json::object();
  out["hasMissingData"] = *count > 0;
  out["missingCount"] = *count;
  return answer(out);
}

// ---- database files ------------------------------------------------------------------------------

namespace {

const std::vector<desktop::FileFilter>& database_filters() {
  static const std::vector<desktop::FileFilter> filters{{"SQLite Database", {"db", "sqlite", "sqlite3"}}};
  return filters;
}

// The save dialog's answer as a database path: none when cancelled, an error for a URL. A name
// without an extension gets ".db" before the dialog asks whether to replace a file, so an existing
// database is only replaced when the user was asked about that very file.
std::expected<std::optional<fs::path>, std::string> ask_save_path(CommandContext& context,
                                                                  const std::string& default_name) {
  SaveAnswer chosen;
  try {
    chosen = context.state.dialogs.save_file_with_extension("", default_name, database_filters(), "db",
                                                            ExtensionRule::if_missing);
  } catch (const std::exception&) {
    return std::unexpected(std::string("channel closed"));
  }
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<fs::path>{};
  if (is_url_form(**chosen)) return std::unexpected("URL paths not supported: " + **chosen);
  return std::optional<fs::path>(fs::path(**chosen));
}

// Makes `path` the open database and tells every page of it before the connection lock is let go
// (change_events.h): no other command reaches the new database before every page has heard of it.
std::expected<void, std::string> switch_database(CommandContext& context, ConnectionLock& lock,
                                                 std::string_view change, const fs::path& path) {
  if (auto set = set_database_path(lock, context.state.database, path); !set) return set;
  emit_database_changed(*context.events, change, path, false);
  return {};
}

}  // namespace

CommandResult select_database_file(CommandContext& context, const Args&) {
  std::optional<std::string> chosen;
  try {
    chosen = context.state.dialogs.open_file("", database_filters());
  } catch (const std::exception&) {
    return std::unexpected(std::string("channel closed"));
  }
  if (!chosen) return answer(nullptr);
  return answer(*chosen);
}

CommandResult create_database_file(CommandContext& context, const Args&) {
  auto chosen = ask_save_path(context, "neurons.db");
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return answer(nullptr);
  const fs::path& target = **chosen;

  // Replacing the open database would destroy the user's data under the running connection.
  auto current = current_database_path(context.state.database);
  if (!current) return std::unexpected(current.error());
  if (same_file(target, *current)) {
    return std::unexpected(std::string("Cannot replace the open database. Choose a different file."));
  }
  // Nor its log or journal: renaming a new file over one would lose its committed rows.
  if (auto journal = check_not_database_journal(target, *current); !journal)
    return std::unexpected(journal.error());
  // Whether the open database can be let go of is known before the chosen file is touched, and the
  // lock is kept until the new file is the database: when it cannot (its file moved while another
  // program reads it), the chosen file is left as it was, as a refused open or close leaves everything.
  // It stays open until then, so that a create that fails loses nothing (an in-memory database).
  auto lock = context.state.database.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  if (auto ready = lock->check_let_go(); !ready) return std::unexpected(ready.error());
  if (auto prepared = prepare_target(target); !prepared) return std::unexpected(prepared.error());
  if (auto created = create_database_at(target); !created) return std::unexpected(created.error());
  if (auto set = switch_database(context, *lock, "create", target); !set) return std::unexpected(set.error());
  return answer(path_text(target));
}

CommandResult open_database(CommandContext& context, const Args& args) {
  std::string text = args.text("dbPath");
  fs::path path(text);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)) || !fs::exists(path, ec)) {
    return std::unexpected("Database file does not exist: " + text);
  }
  auto current = current_database_path(context.state.database);
  if (!current) return std::unexpected(current.error());
  if (auto journal = check_not_database_journal(path, *current); !journal)
    return std::unexpected(journal.error());
  // A file that SQLite cannot read as a database is refused while the open one stays open. A file put
  // in place of the open one can only be read once the open one's connection has let go of its log;
  // that database is gone from its name anyway.
  const bool replaces_open = !util::check_not_replaced(path);
  if (!replaces_open) {
    if (auto readable = check_database_file(path); !readable) return std::unexpected(readable.error());
  }
  {
    auto lock = context.state.database.lock_connection();
    if (!lock) return std::unexpected(lock.error());
    if (auto set = switch_database(context, *lock, "open", path); !set) return std::unexpected(set.error());
  }
  if (replaces_open) {
    if (auto readable = check_database_file(path); !readable) return std::unexpected(readable.error());
  }
  log::info(kLogTarget, "Opened database: " + text);
  return answer(text);
}

CommandResult save_database_as(CommandContext& context, const Args&) {
  auto current = current_database_path(context.state.database);
  if (!current) return std::unexpected(current.error());
  std::string default_name =
      current->has_filename() ? path_text(current->filename()) : std::string("neurons.db");
  auto chosen = ask_save_path(context, default_name);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return answer(nullptr);
  const fs::path& target = **chosen;

  if (same_file(target, *current)) {
    return std::unexpected(std::string("Cannot save to the same location. Choose a different file."));
  }
  if (auto journal = check_not_database_journal(target, *current); !journal)
    return std::unexpected(journal.error());
  if (auto prepared = prepare_target(target); !prepared) return std::unexpected(prepared.error());
  if (auto copied = copy_database_to(context.state.database, target); !copied) {
    return std::unexpected(copied.error());
  }
  auto lock = context.state.database.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  if (auto set = switch_database(context, *lock, "save_as", target); !set)
    return std::unexpected(set.error());
  return answer(path_text(target));
}

CommandResult close_database(CommandContext& context, const Args&) {
  DatabaseState& state = context.state.database;
  // The connection closes too, so no command keeps working on the closed file; lock order:
  // connection, path, in-memory flag, unsaved flag.
  auto lock = state.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  auto path_guard = state.path_part().lock();
  if (!path_guard) return std::unexpected(path_guard.error());
  // Read only now: a command that held the connection (an import) marks its changes before it lets go.
  if (has_unsaved_changes(state)) {
    return std::unexpected(
        std::string("Database has unsaved changes. Save or discard changes before closing."));
  }
  if (auto gone = lock->let_go(); !gone) return std::unexpected(gone.error());
  (*path_guard)->reset();
  if (auto r = set_in_memory(state, false); !r) return std::unexpected(r.error());
  if (auto r = clear_unsaved_changes(state); !r) return std::unexpected(r.error());
  emit_database_changed(*context.events, "close", std::nullopt, false);
  return answer(nullptr);
}

CommandResult clear_database_changes(CommandContext& context, const Args&) {
  if (auto r = clear_unsaved_changes(context.state.database); !r) return std::unexpected(r.error());
  return answer(nullptr);
}

CommandResult get_database_path(CommandContext& context, const Args&) {
  auto path = current_database_path(context.state.database);
  if (!path) return std::unexpected(path.error());
  return answer(path_text(*path));
}

CommandResult get_database_status(CommandContext& context, const Args&) {
  DatabaseState& state = context.state.database;
  auto path_guard = state.path_part().lock();
  if (!path_guard) return std::unexpected(path_guard.error());
  const std::optional<fs::path>& stored_path = **path_guard;

  ordered_json out = ordered_json::object();
  bool open = false;
  bool in_memory = false;
  std::optional<std::string> path;
  std::optional<std::int64_t> neuron_count;
  if (stored_path) {
    const fs::path stored = *stored_path;
    in_memory = is_in_memory(state);
    std::error_code ec;
    open = fs::exists(stored, ec) || in_memory;
    if (open) {
      path = path_text(stored);
      if (!in_memory) {
        // A file put in place of the open one is answered as every command answers it: a connection
        // opened on it now would take the open file's log for its own (and fold it in on closing).
        if (auto own = util::check_not_replaced(stored); !own) return std::unexpected(own.error());
        // A private connection: the working one may be busy with another command.
        if (auto counter = init_database(stored.string()); counter) {
          if (auto neurons = list_neurons(*counter); neurons) {
            neuron_count = static_cast<std::int64_t>(neurons->size());
          }
        }
      }
    } else {
      in_memory = false;
    }
  }
  out["isOpen"] = open;
  out["path"] = or_null(path);
  out["isInMemory"] = in_memory;
  out["hasUnsavedChanges"] = has_unsaved_changes(state);
  out["neuronCount"] = or_null(neuron_count);
  return answer(out);
}

}  // namespace selvane::desktop
