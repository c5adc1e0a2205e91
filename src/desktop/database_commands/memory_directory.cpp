#include "desktop/database_commands/memory_directory.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/change_events.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/structure_rows.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/swc_import.h"
#include "desktop/database/transaction.h"
#include "desktop/prepare_in_order.h"
#include "desktop/structures/user_files.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// One file read and laid out as rows, or the text of its reading error.
struct PreparedFile {
  std::string name;
  std::expected<StructureRows, std::string> rows;
};

// Runs on the task pool: nothing here touches the database.
PreparedFile prepare_file(const fs::path& path) {
  PreparedFile file{stored_neuron_name(path), std::unexpected(std::string())};
  auto tree = m::load_swc_dendrite(path);
  if (!tree) {
    file.rows = std::unexpected(fmt::format("{}: {}", file.name, tree.error().display()));
    return file;
  }
  // Rows in the tree's order, only the three summed quadrics, no evolving quadric.
  StructureRows rows =
      prepare_structure_rows(*tree, "full", "full_tree",
                             {.element_quadrics = false, .evolving_series = false});
  for (const m::Vertex& v : tree->vertices) {
    if (!v.parent) {
      rows.root_vertex_id = m::vertex_id_to_string(v.id);
      break;
    }
  }
  for (StructureVertexRow& v : rows.vertices) v.is_branch_point = v.is_branch_point.value_or(false);
  file.rows = std::move(rows);
  return file;
}

// Stores one file's rows in one transaction. The error is the text for the answer's list.
std::expected<void, std::string> store_file(sql::Connection& connection, StructureWriter& writer,
                                            const fs::path& path, const std::string& name,
                                            StructureRows& rows) {
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction)
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, transaction.error()));

  NeuronRecord neuron;
  neuron.name = name;
  // The path is kept as given: on Linux a backslash is a legal file-name character, and turning it
  // into "/" would make the stored source path name a file that does not exist.
  neuron.source_file = path_text(path);
  neuron.is_active = true;
  auto neuron_id = insert_neuron(connection, neuron);
  if (!neuron_id)
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, neuron_id.error()));

  auto structure_id = writer.write_structure(*neuron_id, rows);
  if (!structure_id) {
    return std::unexpected(fmt::format("{}: Failed to create structure - {}", name, structure_id.error()));
  }
  // A vertex may name a parent listed after it; the check waits for the commit.
  auto vertices = connection.execute_batch("PRAGMA defer_foreign_keys = ON;");
  if (vertices) vertices = writer.write_vertices(rows);
  if (!vertices)
    return std::unexpected(fmt::format("{}: Failed to store vertices - {}", name, vertices.error()));
  if (auto r = writer.write_edges(rows); !r) {
    return std::unexpected(fmt::format("{}: Failed to store edges - {}", name, r.error()));
  }
  if (const auto& failure = rows.eigenvalue_failure) {
    return std::unexpected(
        fmt::format("{}: Failed to compute {} eigenvalues - {}", name, failure->first, failure->second));
  }
  // A structure quadric that cannot be stored only leaves the eigenvalue summary missing.
  (void)writer.write_quadrics(rows, /*keep_going=*/true);
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("{}: Failed to create neuron - {}", name, r.error()));
  }
  return {};
}

// Loading into the new database, which nothing else reaches until the load ends (its lock is held
// throughout): the secondary indexes whose keys land anywhere in them (vertex texts) are dropped first
// and built once at the end from all rows, far cheaper than keeping them up to date row by row, and
// foreign keys are not enforced meanwhile. The indexes by structure stay: every row's key (its
// structure id, then its row id) is the largest yet, so SQLite adds it at the index's end without a
// search, cheaper than sorting all keys again at the end.
// Enforcing them could refuse no file: every row refers only to rows of its own file stored before its
// commit (a vertex's parent and an edge's ends are samples of the same file, or the reader refuses the
// file). Unenforced, they also spare a file that lists a child before its parent the checks that would
// otherwise search the referencing tables without their indexes.
class BulkLoad {
 public:
  static std::expected<BulkLoad, std::string> begin(sql::Connection& connection) {
    std::vector<std::pair<std::string, std::string>> indexes;  // name, CREATE statement
    {
      auto st =
          connection.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
                             "name NOT IN ('idx_vertices_structure', 'idx_edges_structure')");
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto name = st->get_text(0);
        auto sql = st->get_text(1);
        if (!name || !sql) return std::unexpected(!name ? name.error() : sql.error());
        indexes.emplace_back(std::move(*name), std::move(*sql));
      }
    }
    BulkLoad load(connection);
    if (auto r = connection.execute_batch("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(r.error());
    for (auto& [name, sql] : indexes) {
      if (auto r = connection.execute_batch("DROP INDEX \"" + name + "\""); !r)
        return std::unexpected(r.error());
      load.dropped_.push_back(std::move(sql));
    }
    return load;
  }
  BulkLoad(BulkLoad&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), dropped_(std::move(other.dropped_)) {}
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;
  BulkLoad& operator=(BulkLoad&&) = delete;
  ~BulkLoad() { (void)finish(); }

  // Builds the dropped indexes and enforces foreign keys again; answers the first failure.
  std::expected<void, std::string> finish() {
    if (connection_ == nullptr) return {};
    sql::Connection& connection = *std::exchange(connection_, nullptr);
    std::expected<void, std::string> result;
    // SQLite sorts the entries of a new index on helper threads when it may start them: about a third
    // less time for the large indexes here. A failure only leaves the sort on this thread.
    const unsigned helpers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    (void)connection.execute_batch(fmt::format("PRAGMA threads = {}", helpers));
    for (const std::string& index : dropped_) {
      if (auto r = connection.execute_batch(index); !r && result) result = std::unexpected(r.error());
    }
    (void)connection.execute_batch("PRAGMA threads = 0");
    if (auto r = connection.execute_batch("PRAGMA foreign_keys = ON"); !r && result)
      result = std::unexpected(r.error());
    return result;
  }

 private:
  explicit BulkLoad(sql::Connection& connection) : connection_(&connection) {}
  sql::Connection* connection_;
  std::vector<std::string> dropped_;  // the CREATE statements of the indexes dropped
};

// Puts the new in-memory database in place of the open one and records the folder as its path. Every
// page hears of it before the connection lock is let go, as of every switch of database.
std::expected<void, std::string> replace_with_memory_database(DatabaseState& state, EventSink& events,
                                                              const fs::path& directory) {
  auto lock = state.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  auto memory = init_memory_database();
  if (!memory) return std::unexpected("Failed to create in-memory database: " + memory.error());
  if (auto gone = lock->let_go(); !gone) return std::unexpected(gone.error());
  lock->reset(std::make_unique<sql::Connection>(std::move(*memory)));
  {
    // Lock order: connection, path, in-memory flag.
    auto path_guard = state.path_part().lock();
    if (!path_guard) return std::unexpected("Failed to lock database path: " + path_guard.error());
    **path_guard = directory;
    if (auto r = set_in_memory(state, true); !r) return r;
  }
  emit_database_changed(events, "load_directory", directory, true);
  return {};
}

}  // namespace

CommandResult load_directory_to_memory(CommandContext& context, const Args& args) {
  const CancellationToken& cancellation = context.cancellation;
  const fs::path directory(args.text("directoryPath"));
  const bool recursive = args.opt_boolean("includeSubdirectories").value_or(false);

  std::error_code ec;
  fs::file_status status = fs::status(directory, ec);
  if (ec || !fs::exists(status)) return answer(import_refused("Directory does not exist"));
  std::vector<fs::path> files;
  if (auto r = m::collect_swc_files(directory, recursive, files); !r)
    return answer(import_refused(r.error()));
  if (files.empty()) return answer(import_refused("No SWC files found in directory"));

  DatabaseState& database = context.state.database;
  if (auto r = replace_with_memory_database(database, *context.events, directory); !r)
    return std::unexpected(r.error());
  auto lock = database.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  if (!lock->has_connection()) return std::unexpected(err_database_not_initialized());

  auto bulk = BulkLoad::begin(lock->connection());
  if (!bulk) return std::unexpected("Failed to prepare in-memory database: " + bulk.error());
  // Files are read and laid out as rows on the task pool while they are written, one at a time in order.
  ImportDirectoryResult result;
  StructureWriter writer(lock->connection());
  prepare_in_order<PreparedFile>(
      files.size(), [&](std::size_t i) { return prepare_file(files[i]); },
      [&](std::size_t i, PreparedFile&& file) {
        if (cancellation.requested()) return false;
        if (!file.rows) {
          result.errors.push_back(std::move(file.rows.error()));
          return true;
        }
        if (auto stored = store_file(lock->connection(), writer, files[i], file.name, *file.rows); !stored) {
          result.errors.push_back(stored.error());
          return true;
        }
        ++result.imported_count;
        return true;
      });
  if (auto r = bulk->finish(); !r) return std::unexpected("Failed to index in-memory database: " + r.error());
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
