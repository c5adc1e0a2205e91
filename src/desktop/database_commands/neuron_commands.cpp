/*
 * Database commands over neurons: listing them with structure totals and located source files,
 * finding and thinning out rows that share a name, editing a neuron's metadata, deleting one or
 * many neurons, and pointing missing source files at a new folder. Each command gets the
 * connection from get_open_connection, keeps that guard until it returns, and works through the
 * neuron query helpers. It then answers with an ordered_json built by the to_json overloads here,
 * whose keys come out in the order they are assigned. Only resolving duplicates and relocating
 * mark unsaved changes, and only when a row really changed. Bulk deletion runs inside one
 * transaction and checks the cancellation token between its stages.
 */
#include "desktop/database_commands/neuron_commands.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/query_support.h"
#include "desktop/database/statement.h"
#include "desktop/database/transaction.h"
#include "desktop/json_values.h"
#include "morphology/swc_collect.h"
#include "util/log.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The log target for the deletion messages below.
constexpr std::string_view kLogTarget = "selvane::database";

}  // namespace

// Optional texts become JSON null, so their keys are always present; "metadata" is the exception
// and is left out entirely when the neuron has none.
void to_json(ordered_json& j, const NeuronSummary& r) {
  j = ordered_json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["sourceFile"] = or_null(r.source_file);
  j["sourceFileExists"] = r.source_file_exists;
  j["dateImported"] = or_null(r.date_imported);
  j["species"] = or_null(r.species);
  j["brainRegion"] = or_null(r.brain_region);
  j["cellType"] = or_null(r.cell_type);
  j["strain"] = or_null(r.strain);
  j["age"] = or_null(r.age);
  j["numStructures"] = r.num_structures;
  j["totalVertices"] = r.total_vertices;
  j["totalEdges"] = r.total_edges;
  j["wholeTreeVertices"] = r.whole_tree_vertices;
  if (r.metadata) j["metadata"] = *r.metadata;
}

// totalNeurons is taken from the list's size, and error is always null because this result is only
// built when the listing succeeded.
void to_json(ordered_json& j, const ListNeuronsResult& r) {
  j = ordered_json::object();
  j["success"] = true;
  j["neurons"] = r.neurons;
  j["totalNeurons"] = r.neurons.size();
  j["totalStructures"] = r.total_structures;
  j["error"] = nullptr;
}

void to_json(ordered_json& j, const DuplicateNeuronInfo& r) {
  j = ordered_json::object();
  j["id"] = r.id;
  j["isActive"] = r.is_active;
  j["dateImported"] = or_null(r.date_imported);
  j["sourceFile"] = or_null(r.source_file);
  j["species"] = or_null(r.species);
  j["brainRegion"] = or_null(r.brain_region);
}

void to_json(ordered_json& j, const DuplicateGroup& r) {
  j = ordered_json::object();
  j["name"] = r.name;
  j["neurons"] = r.neurons;
}

// success is always true here; a query failure is returned as a command error instead.
void to_json(ordered_json& j, const DuplicateCheckResult& r) {
  j = ordered_json::object();
  j["success"] = true;
  j["duplicateGroups"] = r.duplicate_groups;
  j["totalDuplicates"] = r.total_duplicates;
}

// error stays null unless it was set, as in the refused-directory answer of relocate_source_files.
void to_json(ordered_json& j, const RelocateResult& r) {
  j = ordered_json::object();
  j["success"] = r.success;
  j["resolvedCount"] = r.resolved_count;
  j["relocatedCount"] = r.relocated_count;
  j["unresolvedCount"] = r.unresolved_count;
  j["totalCount"] = r.total_count;
  j["unresolvedNames"] = r.unresolved_names;
  j["error"] = or_null(r.error);
}

// ---- listing -------------------------------------------------------------------------------------

namespace {

// The "cell_type", "strain" and "age" entries of a metadata object, where they are JSON strings.
void read_listed_metadata(const std::string& text, NeuronSummary& summary) {
  // Parsing with exceptions off gives a discarded value for malformed text, so bad metadata only
  // leaves the three fields empty.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  // A missing key or a non-string value gives nothing: {"age": 30} leaves age empty, while {"age":
  // "30"} gives "30".
  auto entry = [&](const char* key) -> std::optional<std::string> {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  summary.cell_type = entry("cell_type");
  summary.strain = entry("strain");
  summary.age = entry("age");
}

}  // namespace

CommandResult list_neurons_db(CommandContext& context, const Args& args) {
  // The optional databasePath argument is handed on with a read use.
  auto lock = get_open_connection(context.state.database, args.opt_text("databasePath"), ShownUse::read);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  auto neurons = list_neurons(connection);
  if (!neurons) return std::unexpected("Failed to list neurons: " + neurons.error());
  const auto directory = database_directory(context.state.database);

  ListNeuronsResult result;
  result.neurons.reserve(neurons->size());
  for (const NeuronRecord& n : *neurons) {
    NeuronSummary summary;
    // A record without an id is listed as id 0, and its structures are looked up under 0.
    summary.id = n.id.value_or(0);
    summary.name = n.name;
    // One structure query runs per neuron, and any failure ends the whole listing with an error.
    auto structures = list_structures(connection, summary.id);
    if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
    summary.num_structures = static_cast<std::int64_t>(structures->size());
    bool whole_seen = false;
    for (const DendriticStructureRecord& s : *structures) {
      // The totals add up every structure, but wholeTreeVertices takes only the first whole-tree
      // structure in list order. For example, a 100-vertex whole tree plus a 40-vertex part give
      // 140 and 100.
      summary.total_vertices += s.num_vertices;
      summary.total_edges += s.num_edges;
      if (!whole_seen && is_whole_tree_type(s.structure_type)) {
        summary.whole_tree_vertices = s.num_vertices;
        whole_seen = true;
      }
    }
    if (n.metadata) read_listed_metadata(*n.metadata, summary);
    if (n.source_file) {
      // The stored path is resolved against the database's folder. On success the found path is
      // shown and flagged as existing; otherwise the stored text is shown as it is, and
      // sourceFileExists is not set here.
      if (auto found = resolve_source_path(*n.source_file, directory)) {
        summary.source_file = path_text(*found);
        summary.source_file_exists = true;
      } else {
        summary.source_file = *n.source_file;
      }
    }
    summary.date_imported = n.date_imported;
    summary.species = n.species;
    summary.brain_region = n.brain_region;
    // The full metadata text is passed on beside the three entries read from it.
    summary.metadata = n.metadata;
    result.total_structures += summary.num_structures;
    result.neurons.push_back(std::move(summary));
  }
  return answer(ordered_json(result));
}

// ---- duplicates ----------------------------------------------------------------------------------

namespace {

// Columns are read by position and match the SELECT in check_duplicate_neurons. Any nonzero
// is_active counts as active. A failed optional column gives "unreadable row".
sql::Result<DuplicateNeuronInfo> duplicate_from_row(const sql::Statement& row) {
  DuplicateNeuronInfo info;
  auto id = row.get_int64(0);
  if (!id) return std::unexpected(id.error());
  info.id = *id;
  auto active = row.get_int64(1);
  if (!active) return std::unexpected(active.error());
  info.is_active = *active != 0;
  auto date = row.get_opt_text(2);
  auto source = row.get_opt_text(3);
  auto species = row.get_opt_text(4);
  auto region = row.get_opt_text(5);
  if (!date || !source || !species || !region) return std::unexpected(std::string("unreadable row"));
  info.date_imported = *date;
  info.source_file = *source;
  info.species = *species;
  info.brain_region = *region;
  return info;
}

}  // namespace

CommandResult check_duplicate_neurons(CommandContext& context, const Args&) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();

  // These are the names held by more than one neuron, in name order.
  auto names_query = connection.prepare(
      "SELECT name, COUNT(*) as cnt FROM neurons GROUP BY name HAVING cnt > 1 ORDER BY name");
  if (!names_query) return std::unexpected(names_query.error());
  std::vector<std::string> names;
  // A failure while stepping ends the list; what was read stays.
  while (true) {
    auto has_row = names_query->step();
    if (!has_row || !*has_row) break;
    // A name that cannot be read as text is skipped.
    if (auto name = names_query->get_text(0)) names.push_back(std::move(*name));
  }

  DuplicateCheckResult result;
  for (const std::string& name : names) {
    // The statement is prepared again for each name. Rows come with active neurons first, then the
    // newest imports.
    auto rows = connection.prepare(
        "SELECT id, is_active, date_imported, source_file, species, brain_region\n"
        "             FROM neurons WHERE name = ?1 ORDER BY is_active DESC, date_imported DESC");
    if (!rows) return std::unexpected(rows.error());
    if (auto bound = rows->bind(1, name); !bound) return std::unexpected(bound.error());
    DuplicateGroup group{name, {}};
    while (true) {
      auto has_row = rows->step();
      if (!has_row || !*has_row) break;
      // A row that fails to read is dropped, and the group keeps the others.
      if (auto info = duplicate_from_row(*rows)) group.neurons.push_back(std::move(*info));
    }
    // Only the extra copies are counted, so a group of 3 adds 2. An empty group adds nothing,
    // which also keeps the unsigned size() - 1 from wrapping.
    if (!group.neurons.empty()) result.total_duplicates += group.neurons.size() - 1;
    result.duplicate_groups.push_back(std::move(group));
  }
  return answer(ordered_json(result));
}

CommandResult resolve_duplicate_neurons(CommandContext& context, const Args& args) {
  // An id given in both lists is kept.
  const std::vector<std::int64_t> keep = args.integer_list("keepNeuronIds");
  const std::vector<std::int64_t> drop = args.integer_list("deleteNeuronIds");
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();

  std::uint64_t deleted = 0;
  for (std::int64_t id : drop) {
    if (std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
    // Only a row that exists is counted: an id naming no neuron deletes nothing.
    auto existing = get_neuron(connection, id);
    // A lookup that succeeded but found no row is skipped uncounted. A failed lookup turns into
    // the removal error, so it is logged and skipped like a failed delete.
    if (existing && !*existing) continue;
    auto removed =
        existing ? delete_neuron(connection, id) : sql::Result<void>(std::unexpected(existing.error()));
    if (!removed) {
      // Failures are only logged, and the count covers the neurons that were deleted.
      log::warn(kLogTarget, fmt::format("Failed to delete duplicate neuron {}: {}", id, removed.error()));
      continue;
    }
    ++deleted;
  }
  if (deleted > 0) {
    if (auto r = mark_unsaved_changes(context.state.database); !r) return std::unexpected(r.error());
  }
  // The answer is the number of neurons actually deleted.
  return answer(ordered_json(deleted));
}

// ---- metadata ------------------------------------------------------------------------------------

CommandResult update_neuron_metadata(CommandContext& context, const Args& args) {
  const json& given = args.json("metadata");
  // Values are texts or null; anything else is an argument error, before the database is touched.
  for (const auto& [key, value] : given.items()) {
    if (!value.is_string() && !value.is_null()) {
      return std::unexpected(
          fmt::format("invalid args `metadata` for command `{}`: invalid type: {}, expected a string",
                      context.command, describe_json_value(value)));
    }
  }
  // neuronId is read only after the metadata values have passed the check.
  const std::int64_t neuron_id = args.integer("neuronId");

  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  auto found = get_neuron(connection, neuron_id);
  if (!found) return std::unexpected("Failed to get neuron: " + found.error());
  if (!*found) return std::unexpected(err_neuron_not_found());
  NeuronRecord record = std::move(**found);

  // Null clears the column. The loop above has already proven every value a string or null, so
  // get<std::string> cannot meet another type.
  auto column_value = [](const json& value) -> std::optional<std::string> {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
  };
  // An absent entry leaves its column alone: the page leaves out fields the user switched off, and
  // clearing a value the user never saw would lose it.
  if (auto it = given.find("species"); it != given.end()) record.species = column_value(*it);
  if (auto it = given.find("brain_region"); it != given.end()) record.brain_region = column_value(*it);

  // Stored metadata that is not a JSON object is dropped, and the merge starts from an empty
  // object.
  json object = json::object();
  if (record.metadata) {
    json parsed = json::parse(*record.metadata, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
  }
  for (const auto& [key, value] : given.items()) {
    // These keys never enter the JSON object; name is not written anywhere by this command.
    if (key == "name" || key == "species" || key == "brain_region") continue;
    // A non-empty text sets the key, while an empty text or null removes it: {"strain": ""}
    // deletes strain.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      object[key] = value;
    } else {
      object.erase(key);
    }
  }
  // nlohmann::json keeps object keys in ascending byte order, so the text is written sorted.
  record.metadata =
      object.empty()
          ? std::nullopt
          : std::optional<std::string>(object.dump(-1, ' ', false, json::error_handler_t::replace));

  // The record is written back whole, so columns left alone above keep the values just read. An
  // object left empty is stored as a null column, and invalid UTF-8 is replaced rather than thrown
  // on.
  if (auto r = update_neuron(connection, record); !r)
    return std::unexpected("Failed to update neuron: " + r.error());
  return answer(ordered_json(true));
}

// ---- deletion ------------------------------------------------------------------------------------

CommandResult delete_neuron_from_db(CommandContext& context, const Args& args) {
  // There is no existence check and no unsaved-change mark here; a failure from delete_neuron
  // comes back as the error.
  const std::int64_t neuron_id = args.integer("neuronId");
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = delete_neuron(lock->connection(), neuron_id); !r) {
    return std::unexpected("Failed to delete neuron: " + r.error());
  }
  log::info(kLogTarget, fmt::format("Deleted neuron {}", neuron_id));
  return answer(ordered_json(true));
}

namespace {

// Gives comma-separated ids such as "3,7,9" for an IN list. The ids are integers, so formatting
// them into the SQL text inserts no other characters.
std::string joined(const std::vector<std::int64_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

// The bulk deletion inside its transaction. Answers the neuron rows deleted, or none when the
// command was found stopped (the caller then rolls back).
sql::Result<std::optional<std::int64_t>> bulk_delete(sql::Connection& connection,
                                                     const std::vector<std::int64_t>& neuron_ids,
                                                     const CancellationToken& cancellation) {
  // Foreign-key checks wait until commit, so child rows and neuron rows can go in any order inside
  // the transaction.
  SELVANE_TRY(connection.execute_batch("PRAGMA defer_foreign_keys = ON;"));
  const std::string id_list = joined(neuron_ids);

  std::vector<std::int64_t> structure_ids;
  {
    auto st = connection.prepare(
        fmt::format("SELECT id FROM dendritic_structures WHERE neuron_id IN ({})", id_list));
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto has_row = st->step();
      // Unlike the listing loops, a stepping failure here aborts the deletion.
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) break;
      if (auto id = st->get_int64(0)) structure_ids.push_back(*id);
    }
  }
  // An empty optional means stopped, and the caller then rolls back instead of committing.
  if (cancellation.requested()) return std::optional<std::int64_t>{};

  if (!structure_ids.empty()) {
    // One range deletion per structure over the quadric index, in place of one LIKE term per
    // structure: a single expression with a term per structure hits SQLite's expression-depth limit
    // at a thousand structures. The structures' own quadric rows go too; nothing reads them after.
    for (std::int64_t structure_id : structure_ids)
      SELVANE_TRY(delete_structure_quadrics(connection, structure_id));
    if (cancellation.requested()) return std::optional<std::int64_t>{};
    const std::string structure_list = joined(structure_ids);
    // A single batch clears the structures' plot interactions, edges and vertices, each with one
    // IN list.
    SELVANE_TRY(connection.execute_batch(fmt::format(
        "DELETE FROM plot_interactions WHERE structure_id IN ({0});DELETE FROM edges WHERE structure_id IN "
        "({0});DELETE FROM vertices WHERE structure_id IN ({0});",
        structure_list)));
  }
  if (cancellation.requested()) return std::optional<std::int64_t>{};

  // The neuron rows are deleted last, after their dependants.
  auto st = connection.prepare(fmt::format("DELETE FROM neurons WHERE id IN ({});", id_list));
  if (!st) return std::unexpected(st.error());
  SELVANE_TRY(st->execute());
  // changes() counts the rows of this last DELETE only, so ids that name no neuron are not
  // counted.
  return std::optional<std::int64_t>(connection.changes());
}

}  // namespace

CommandResult bulk_delete_neurons_from_db(CommandContext& context, const Args& args) {
  const CancellationToken& cancellation = context.cancellation;
  const std::vector<std::int64_t> neuron_ids = args.integer_list("neuronIds");
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();

  // Every failure gets the same prefix.
  auto fail = [](const std::string& error) { return std::unexpected("Failed to delete neurons: " + error); };
  // The transaction is begun even for an empty id list, which then commits with 0 deleted.
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction) return fail(transaction.error());
  std::int64_t deleted = 0;
  if (!neuron_ids.empty()) {
    auto outcome = bulk_delete(connection, neuron_ids, cancellation);
    if (!outcome) return fail(outcome.error());  // the transaction rolls back as it goes
    // A stop is not an error: everything is rolled back, and 0 is answered.
    if (!*outcome) {
      transaction->rollback();
      log::info(kLogTarget, "Bulk deleted 0 neurons");
      return answer(ordered_json(0));
    }
    deleted = **outcome;
  }
  // Only after the commit are the deletions kept and the count logged.
  if (auto r = transaction->commit(); !r) return fail(r.error());
  log::info(kLogTarget, fmt::format("Bulk deleted {} neurons", deleted));
  return answer(ordered_json(deleted));
}

// ---- relocation ----------------------------------------------------------------------------------

namespace {

// Backslashes become forward slashes, so Windows-style stored paths split on '/' below.
std::string forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

// Maps each SWC file name to its path, skipping anything it cannot read. When two folders hold the
// same name, the one indexed last wins.
void index_files_by_name(const fs::path& directory, bool recursive,
                         std::unordered_map<std::string, fs::path>& index) {
  // Depth first without recursion: a subfolder's iterator goes on top and is finished before the
  // folder that listed it goes on.
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  fs::directory_iterator top(directory, ec);
  // An unreadable base folder leaves the index unchanged.
  if (ec) return;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // The path is copied before increment moves the iterator on.
    const fs::path path = it->path();
    std::error_code step;
    it.increment(step);
    if (step) it = fs::directory_iterator();  // an unreadable rest of a listing ends that folder

    std::error_code probe;
    // is_regular_file follows links, so a link to an SWC file is indexed.
    if (fs::is_regular_file(path, probe)) {
      std::string name = path.filename().string();
      if (m::has_swc_extension(name)) index[name] = path;
      continue;
    }
    if (!recursive) continue;
    std::error_code link_probe;
    // symlink_status does not follow links, so a linked folder is never descended into, which
    // keeps link cycles out.
    fs::file_status own = fs::symlink_status(path, link_probe);
    if (link_probe || !fs::is_directory(own)) continue;
    std::error_code open;
    fs::directory_iterator sub(path, open);
    // A subfolder that cannot be opened is skipped.
    if (!open) stack.push_back(std::move(sub));
  }
}

CommandResult relocate_source_files(CommandContext& context, const Args& args) {
  const fs::path base(args.text("newBaseDirectory"));
  // Subfolders are searched unless recursive is given as false.
  const bool recursive = args.opt_boolean("recursive").value_or(true);
  std::error_code ec;
  // A missing folder gives a normal answer carrying the error text, not a command error.
  if (!fs::is_directory(base, ec)) {
    RelocateResult refused;
    refused.error = "Directory does not exist";
    return answer(ordered_json(refused));
  }
  std::unordered_map<std::string, fs::path> index;
  index_files_by_name(base, recursive, index);

  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  auto neurons = list_neurons(connection);
  if (!neurons) return std::unexpected("Failed to get neurons: " + neurons.error());

  RelocateResult result;
  // The total includes neurons without a source file, which count as neither resolved nor
  // unresolved.
  result.total_count = neurons->size();
  for (NeuronRecord& n : *neurons) {
    if (!n.source_file) continue;
    std::error_code probe;
    // A stored path that still names a file counts as resolved and is left unchanged.
    if (fs::is_regular_file(fs::path(*n.source_file), probe)) {
      ++result.resolved_count;
      continue;
    }
    std::string key = forward_slashes(*n.source_file);
    // Only the last path component is matched: "C:\data\a.swc" gives the key "a.swc".
    if (auto slash = key.find_last_of('/'); slash != std::string::npos) key = key.substr(slash + 1);
    auto found = index.find(key);
    if (found == index.end()) {
      ++result.unresolved_count;
      result.unresolved_names.push_back(n.name);
      continue;
    }
    // The new path is stored with forward slashes.
    n.source_file = forward_slashes(path_text(found->second));
    if (auto r = update_neuron(connection, n); !r) {
      // The first failed update ends the command, and the updates made before it stay written.
      return std::unexpected(fmt::format("Failed to update neuron {}: {}", n.name, r.error()));
    }
    ++result.resolved_count;
    ++result.relocated_count;
  }
  // Only a changed row is something to save: files that were all in place change nothing.
  if (result.relocated_count > 0) {
    if (auto r = mark_unsaved_changes(context.state.database); !r) return std::unexpected(r.error());
  }
  // Neurons without a source file do not count against success.
  result.success = result.unresolved_count == 0;
  return answer(ordered_json(result));
}

}  // namespace selvane::desktop
