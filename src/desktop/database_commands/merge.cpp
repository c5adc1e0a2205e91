#include "desktop/database_commands/merge.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/maintenance_queries.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "util/log.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

void to_json(ordered_json& j, const MergeConflict& r) {
  j = ordered_json::object();
  j["neuronName"] = r.neuron_name;
  j["sourceId"] = r.source_id;
  j["targetId"] = r.target_id;
}

void to_json(ordered_json& j, const MergeScanResult& r) {
  j = ordered_json::object();
  j["conflicts"] = r.conflicts;
  j["nonConflictingCount"] = r.non_conflicting_count;
}

void to_json(ordered_json& j, const MergeResult& r) {
  j = ordered_json::object();
  j["success"] = r.success;
  j["importedCount"] = r.imported_count;
  j["replacedCount"] = r.replaced_count;
  j["skippedCount"] = r.skipped_count;
  j["errors"] = r.errors;
}

// ---- reading the request -------------------------------------------------------------------------

namespace {

using ReadError = std::unexpected<std::string>;

// A record field: by key in an object, by position in an array (serde's two forms of a struct).
std::expected<const json*, std::string> field(const json& record, const char* key, std::size_t position,
                                              const char* record_name, std::size_t field_count) {
  if (record.is_object()) {
    auto it = record.find(key);
    if (it == record.end()) return ReadError(fmt::format("missing field `{}`", key));
    return &*it;
  }
  if (record.size() != field_count) {
    return ReadError(fmt::format("invalid length {}, expected struct {} with {} elements", record.size(),
                                 record_name, field_count));
  }
  return &record[position];
}

std::expected<std::string, std::string> text_field(const json& record, const char* key, std::size_t position,
                                                   const char* record_name, std::size_t field_count) {
  auto value = field(record, key, position, record_name, field_count);
  if (!value) return ReadError(value.error());
  if (!(*value)->is_string()) return invalid_type(**value, "a string");
  // A list in field order has no keys for argument taking to check its texts by.
  if (auto error = check_text_value(key, **value)) return ReadError(*error);
  return (*value)->get<std::string>();
}

std::expected<MergeResolution, std::string> read_resolution(const json& value) {
  if (!value.is_string()) return invalid_type(value, "enum MergeResolution");
  const auto& text = value.get_ref<const std::string&>();
  if (text == "keepExisting") return MergeResolution::KeepExisting;
  if (text == "replace") return MergeResolution::Replace;
  if (text == "keepBoth") return MergeResolution::KeepBoth;
  return ReadError(
      fmt::format("unknown variant `{}`, expected one of `keepExisting`, `replace`, `keepBoth`", text));
}

std::expected<ConflictResolution, std::string> read_conflict_resolution(const json& value) {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, "struct ConflictResolution");
  ConflictResolution out;
  auto name = text_field(value, "neuronName", 0, "ConflictResolution", 2);
  if (!name) return ReadError(name.error());
  out.neuron_name = std::move(*name);
  auto resolution = field(value, "resolution", 1, "ConflictResolution", 2);
  if (!resolution) return ReadError(resolution.error());
  auto parsed = read_resolution(**resolution);
  if (!parsed) return ReadError(parsed.error());
  out.resolution = *parsed;
  return out;
}

}  // namespace

std::expected<MergeRequest, std::string> read_merge_request(const json& value) {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, "struct MergeRequest");
  MergeRequest request;
  auto source = text_field(value, "sourcePath", 0, "MergeRequest", 2);
  if (!source) return ReadError(source.error());
  request.source_path = std::move(*source);
  auto list = field(value, "resolutions", 1, "MergeRequest", 2);
  if (!list) return ReadError(list.error());
  if (!(*list)->is_array()) return invalid_type(**list, "a sequence");
  for (const json& item : **list) {
    auto resolution = read_conflict_resolution(item);
    if (!resolution) return ReadError(resolution.error());
    request.resolutions.push_back(std::move(*resolution));
  }
  return request;
}

std::optional<std::string> check_merge_request(const json& value) {
  auto request = read_merge_request(value);
  if (!request) return request.error();
  return std::nullopt;
}

// ---- the merge -----------------------------------------------------------------------------------

namespace {

// The two connections and the two neuron lists both commands start from.
struct MergeSides {
  sql::Connection source;
  ConnectionLock target;
  std::vector<NeuronRecord> source_neurons;
  std::vector<NeuronRecord> target_neurons;
};

std::expected<MergeSides, std::string> open_sides(DatabaseState& state, const std::string& source_path) {
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(source_path), ec);
  if (!fs::exists(status)) {
    return ReadError(fmt::format("Failed to open source database: file does not exist: {}", source_path));
  }
  if (!fs::is_regular_file(status)) {
    return ReadError(fmt::format("Failed to open source database: {} is not a regular file", source_path));
  }
  auto source = open_database_read_only(source_path);
  if (!source) return ReadError("Failed to open source database: " + source.error());

  auto target = get_connection(state);
  if (!target) return ReadError(target.error());
  if (!target->has_connection()) return ReadError("Target database not initialized");
  // Under the connection lock, so the target cannot change between this test and the merge.
  // (The in-memory database's path is its loaded folder, never a file.)
  if (auto target_path = current_database_path(state); target_path && same_file(*target_path, source_path)) {
    return ReadError("Cannot merge a database into itself");
  }

  auto source_neurons = list_neurons(*source);
  if (!source_neurons) return ReadError("Failed to get source neurons: " + source_neurons.error());
  auto target_neurons = list_neurons(target->connection());
  if (!target_neurons) return ReadError("Failed to get target neurons: " + target_neurons.error());
  return MergeSides{std::move(*source), std::move(*target), std::move(*source_neurons),
                    std::move(*target_neurons)};
}

// Name -> id. Where a target holds one name several times (a table made without the unique rule)
// the last of them in list order wins, which is the earliest imported.
std::unordered_map<std::string, std::int64_t> ids_by_name(const std::vector<NeuronRecord>& neurons) {
  std::unordered_map<std::string, std::int64_t> map;
  for (const NeuronRecord& n : neurons) {
    if (n.id) map[n.name] = *n.id;
  }
  return map;
}

// Stored ids carry their structure id before the first hyphen ("12-7", "12-6-7"); a copy carries
// the new structure id there. An id of another form is kept whole behind the new prefix, so it
// stays unique within the new structure and maps the same way wherever it is referenced.
std::string rebase_id(const std::string& stored, const std::string& old_prefix,
                      const std::string& new_structure) {
  if (stored.starts_with(old_prefix)) return new_structure + "-" + stored.substr(old_prefix.size());
  return new_structure + "-" + stored;
}

// Copies one source structure with every row stored under it to `neuron_id` in the target.
sql::Result<void> copy_structure(sql::Connection& source, sql::Connection& target, StoredRowsWriter& writer,
                                 const DendriticStructureRecord& from, std::int64_t neuron_id,
                                 const StoredColumns& columns) {
  const std::int64_t old_id = *from.id;
  DendriticStructureRecord copy = from;
  copy.id.reset();
  copy.date_created.reset();
  copy.neuron_id = neuron_id;
  auto new_id = insert_structure(target, copy);
  if (!new_id) return std::unexpected(new_id.error());
  const std::string old_prefix = std::to_string(old_id) + "-";
  const std::string structure = std::to_string(*new_id);

  auto vertices = get_vertices(source, old_id);
  if (!vertices) return std::unexpected(vertices.error());
  for (VertexRecord& v : *vertices) {
    v.id = rebase_id(v.id, old_prefix, structure);
    v.structure_id = *new_id;
    if (v.parent_id) v.parent_id = rebase_id(*v.parent_id, old_prefix, structure);
  }
  if (!vertices->empty()) {
    if (auto r = writer.write(*vertices); !r) return r;
  }

  auto edges = get_edges(source, old_id);
  if (!edges) return std::unexpected(edges.error());
  for (EdgeRecord& e : *edges) {
    e.id.reset();
    e.structure_id = *new_id;
    e.vertex1_id = rebase_id(e.vertex1_id, old_prefix, structure);
    e.vertex2_id = rebase_id(e.vertex2_id, old_prefix, structure);
  }
  if (!edges->empty()) {
    if (auto r = writer.write(*edges); !r) return r;
  }

  auto quadrics = get_entity_quadrics(source, old_id);
  if (!quadrics) return std::unexpected(quadrics.error());
  for (QuadricMatrixRecord& q : *quadrics) q.entity_id = rebase_id(q.entity_id, old_prefix, structure);
  auto structure_quadrics = get_structure_quadrics(source, old_id);
  if (!structure_quadrics) return std::unexpected(structure_quadrics.error());
  for (QuadricMatrixRecord& q : *structure_quadrics) {
    q.entity_id = structure;
    quadrics->push_back(std::move(q));
  }
  for (QuadricMatrixRecord& q : *quadrics) q.id.reset();
  if (!quadrics->empty()) {
    if (auto r = writer.write(*quadrics); !r) return r;
  }

  auto persistent = get_persistent_quadrics(source, old_id, columns);
  if (!persistent) return std::unexpected(persistent.error());
  for (PersistentQuadricRecord& p : *persistent) {
    p.id.reset();
    p.structure_id = *new_id;
  }
  if (!persistent->empty()) {
    if (auto r = writer.write(*persistent); !r) return r;
  }

  auto paths = get_path_persistent_quadrics(source, old_id, columns);
  if (!paths) return std::unexpected(paths.error());
  for (PathPersistentQuadricRecord& p : *paths) {
    p.id.reset();
    p.structure_id = *new_id;
  }
  if (!paths->empty()) {
    if (auto r = writer.write(*paths); !r) return r;
  }
  return {};
}

// One neuron in one transaction: the deletion of the target's namesake (for "replace"), the neuron
// row and all its structures commit together or not at all. Nothing in it opens a savepoint, and its
// statement journals stay in memory: a savepoint per table around row-by-row inserts kept a copy of
// every page each row changed, in a temporary file, and a merge wrote some 50 times what it stored.
// Any failure rolls back the whole transaction, which is all the undoing needed.
sql::Result<void> copy_neuron(sql::Connection& source, sql::Connection& target, const NeuronRecord& from,
                              const std::string& name, std::optional<std::int64_t> replaced_id,
                              const StoredColumns& columns) {
  sql::MemoryJournalScope journals(target);
  auto transaction = sql::Transaction::begin(target);
  if (!transaction) return std::unexpected(transaction.error());
  // Vertex rows keep their stored order, a child's possibly before its parent's.
  if (auto r = target.execute_batch("PRAGMA defer_foreign_keys = ON;"); !r) return r;
  // A failed deletion is not reported by itself: the insert then meets the unique name and says so,
  // and the transaction takes back what the deletion did. One that SQLite ended the transaction for
  // (a full disk) leaves nothing to take back: the copy's rows would each commit alone.
  if (replaced_id) {
    auto deleted = delete_neuron_rows(target, *replaced_id);
    if (!deleted && target.is_autocommit()) return deleted;
  }
  StoredRowsWriter writer(target);

  NeuronRecord copy = from;
  copy.id.reset();
  copy.date_imported.reset();
  copy.name = name;
  auto neuron_id = insert_neuron(target, copy);
  if (!neuron_id) return std::unexpected(neuron_id.error());

  auto structures = list_structures(source, *from.id);
  if (!structures) return std::unexpected(structures.error());
  for (const DendriticStructureRecord& s : *structures) {
    if (!s.id) continue;
    if (auto r = copy_structure(source, target, writer, s, *neuron_id, columns); !r) return r;
  }
  return transaction->commit();
}

// The name under which "keepBoth" copies a source neuron: its name followed by "_imported", or, when
// that is taken, by "_imported_2", "_imported_3" and so on. A second merge of the same file finds the
// first one's copy under the plain suffix, and the unique name rule would refuse it. `taken` holds
// every name of the target, inactive neurons included (the rule covers them), and every name of the
// source, so that a copy never takes the name of a source neuron that the merge copies as it is.
std::string free_copy_name(const std::string& name, const std::unordered_set<std::string>& taken) {
  const std::string base = name + "_imported";
  std::string candidate = base;
  for (std::uint64_t k = 2; taken.contains(candidate); ++k) candidate = fmt::format("{}_{}", base, k);
  return candidate;
}

}  // namespace

CommandResult merge_database_scan(CommandContext& context, const Args& args) {
  auto sides = open_sides(context.state.database, args.text("sourcePath"));
  if (!sides) return std::unexpected(sides.error());
  auto target_ids = ids_by_name(sides->target_neurons);

  MergeScanResult result;
  for (const NeuronRecord& n : sides->source_neurons) {
    auto it = target_ids.find(n.name);
    if (it == target_ids.end()) {
      ++result.non_conflicting_count;
    } else {
      result.conflicts.push_back(MergeConflict{n.name, n.id.value_or(0), it->second});
    }
  }
  return answer(ordered_json(result));
}

CommandResult merge_database_execute(CommandContext& context, const Args& args) {
  // The table already checked the record; reading it again cannot fail.
  auto request = read_merge_request(args.json("request"));
  if (!request) return std::unexpected(request.error());

  auto sides = open_sides(context.state.database, request->source_path);
  if (!sides) return std::unexpected(sides.error());
  sql::Connection& source = sides->source;
  sql::Connection& target = sides->target.connection();

  std::unordered_map<std::string, MergeResolution> resolutions;
  for (const ConflictResolution& r : request->resolutions) resolutions[r.neuron_name] = r.resolution;
  auto target_ids = ids_by_name(sides->target_neurons);
  const StoredColumns columns = probe_stored_columns(source);
  std::unordered_set<std::string> taken;
  for (const auto* list : {&sides->target_neurons, &sides->source_neurons}) {
    for (const NeuronRecord& n : *list) taken.insert(n.name);
  }

  MergeResult result;
  for (const NeuronRecord& n : sides->source_neurons) {
    if (!n.id) continue;
    auto conflict = target_ids.find(n.name);
    if (conflict == target_ids.end()) {
      if (auto r = copy_neuron(source, target, n, n.name, std::nullopt, columns); r) {
        ++result.imported_count;
      } else {
        result.errors.push_back(fmt::format("Failed to import {}: {}", n.name, r.error()));
      }
      continue;
    }
    auto resolution = resolutions.find(n.name);
    if (resolution == resolutions.end()) {
      result.errors.push_back(fmt::format("No resolution for conflict: {}", n.name));
      continue;
    }
    switch (resolution->second) {
      case MergeResolution::KeepExisting:
        ++result.skipped_count;
        break;
      case MergeResolution::Replace:
        if (auto r = copy_neuron(source, target, n, n.name, conflict->second, columns); r) {
          ++result.replaced_count;
        } else {
          result.errors.push_back(fmt::format("Failed to import {}: {}", n.name, r.error()));
        }
        break;
      case MergeResolution::KeepBoth: {
        const std::string name = free_copy_name(n.name, taken);
        if (auto r = copy_neuron(source, target, n, name, std::nullopt, columns); r) {
          ++result.imported_count;
          taken.insert(name);
          // The answer has no place for names; the log says under which one the copy was kept.
          log::info(
              "selvane::database",
              fmt::format("[merge_database_execute] {} kept beside the existing one as {}", n.name, name));
        } else {
          result.errors.push_back(fmt::format("Failed to import {}: {}", name, r.error()));
        }
        break;
      }
    }
  }

  if (result.imported_count + result.replaced_count > 0) {
    if (auto r = mark_unsaved_changes(context.state.database); !r) return std::unexpected(r.error());
  }
  result.success = result.errors.empty();
  return answer(ordered_json(result));
}

}  // namespace selvane::desktop
