#include "desktop/database/swc_import.h"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/database/database_files.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/storing_stop.h"
#include "desktop/database/structure_rows.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/transaction.h"
#include "desktop/prepare_in_order.h"
#include "desktop/state/cancellation_state.h"
#include "desktop/structures/user_files.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"
#include "util/log.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;

void to_json(nlohmann::ordered_json& j, const ImportDirectoryResult& r) {
  j = nlohmann::ordered_json::object();
  j["success"] = r.success;
  j["importedCount"] = r.imported_count;
  j["skippedCount"] = r.skipped_count;
  j["skipped"] = r.skipped;
  j["failedCount"] = r.failed_count;
  j["errors"] = r.errors;
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  j["isInMemory"] = r.is_in_memory;
}

ImportDirectoryResult import_refused(std::string error) {
  ImportDirectoryResult r;
  r.error = std::move(error);
  return r;
}

std::expected<std::int64_t, std::string> store_compartment(sql::Connection& connection,
                                                           std::int64_t neuron_id, const m::Dendrite& tree,
                                                           const std::string& name, const std::string& type) {
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction)
    return std::unexpected(fmt::format("Failed to create {} structure: {}", name, transaction.error()));
  // A vertex may name a parent listed after it; the check waits for the commit.
  if (auto r = connection.execute_batch("PRAGMA defer_foreign_keys = ON;"); !r) {
    return std::unexpected(fmt::format("Failed to create {} vertices: {}", name, r.error()));
  }
  // Every failure rolls back the tree's own transaction (or savepoint): no statement journal is needed.
  StructureWriter writer(connection, GroupFailure::CallerRollsBack);
  auto structure_id = writer.store(neuron_id, tree, name, type);
  if (!structure_id) return structure_id;
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("Failed to create {} structure: {}", name, r.error()));
  }
  return *structure_id;
}

std::string stored_neuron_name(const fs::path& path) {
  std::string name = m::neuron_name_from_path(path);
  return is_valid_utf8(name) ? name : "unknown";
}

std::optional<std::string> swc_file_path_refusal(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return "no such file";
  if (!fs::is_regular_file(status)) return "not a file";
  std::string name = path.filename().native();
  auto dot = name.find_last_of('.');
  std::string extension = dot == std::string::npos || dot == 0 || name == ".." ? "" : name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension != "swc") return "not an SWC file (only .swc files are imported)";
  return std::nullopt;
}

bool is_swc_file_path(const fs::path& path) { return !swc_file_path_refusal(path); }

namespace {

// The file name without its extension; "unknown" when there is none or it is not valid text.
// A file read both ways (as one tree, and as a neuron with its compartments) and laid out as the rows
// of its structures: "full", then each compartment present. A file that cannot be read keeps the text
// of its first reading error instead.
struct PreparedFile {
  std::string name;
  std::expected<std::vector<StructureRows>, std::string> structures;
};

// Runs on the task pool: reading touches no shared state, and the writing thread then never waits for
// the file system, the parser or the quadric computations.
PreparedFile prepare_file(const fs::path& path) {
  PreparedFile file{stored_neuron_name(path), std::vector<StructureRows>()};
  // One reading serves both: the whole tree and the compartments are built from the same samples.
  auto samples = m::parse_swc_file(path);
  auto whole =
      samples ? m::build_dendrite(*samples) : m::Result<m::Dendrite>(std::unexpected(samples.error()));
  if (!whole) {
    file.structures =
        std::unexpected(fmt::format("{}: Failed to load SWC: {}", file.name, whole.error().display()));
    return file;
  }
  const m::Neuron neuron_value = m::neuron_from_samples(*samples, path);
  const m::Neuron* neuron = &neuron_value;
  file.structures->push_back(prepare_structure_rows(*whole, "full", "full"));
  give_sample_types(file.structures->back().vertices, *samples);
  struct Compartment {
    const std::optional<m::Dendrite>* tree;
    const char* name;
    const char* type;
  };
  for (const Compartment& c :
       {Compartment{&neuron->soma, "soma", "soma"}, Compartment{&neuron->axon, "axon", "axon"},
        Compartment{&neuron->basal_dendrite, "basal", "basal_dendrite"},
        Compartment{&neuron->apical_dendrite, "apical", "apical_dendrite"}}) {
    if (c.tree->has_value()) file.structures->push_back(prepare_structure_rows(**c.tree, c.name, c.type));
  }
  return file;
}

// Stores one file in the batch's open transaction. Answers the error text of a failed file; its rows
// are then still in the transaction, which the caller rolls back.
std::expected<void, std::string> import_one(sql::Connection& connection, StructureWriter& writer,
                                            const fs::path& path, PreparedFile& file) {
  const std::string& name = file.name;
  // A file that cannot be read leaves the database as it was (and an inactive namesake in place).
  if (!file.structures) return std::unexpected(file.structures.error());

  // Violations left by earlier files of the batch are theirs (none: each file checks its own below).
  bool violations_before = connection.has_deferred_violations();

  // The inactive namesake goes in the same transaction, so a failed import keeps it.
  if (auto inactive = find_inactive_neuron_id(connection, name); inactive && *inactive) {
    (void)delete_neuron(connection, **inactive);
  }

  NeuronRecord record;
  record.name = name;
  // The path as given: on this system "\" is an ordinary file-name character.
  record.source_file = path_text(path);
  record.is_active = true;
  auto neuron_id = insert_neuron(connection, record);
  if (!neuron_id)
    return std::unexpected(fmt::format("{}: Failed to create neuron: {}", name, neuron_id.error()));

  for (std::size_t k = 0; k < file.structures->size(); ++k) {
    if (auto r = writer.store(*neuron_id, (*file.structures)[k]); !r) {
      std::string text = fmt::format("{}: {}", name, r.error());
      // A failed compartment is logged as well.
      if (k > 0) log::warn("selvane::database", text);
      return std::unexpected(text);
    }
  }
  // The batch commits many files at once, so the foreign-key check its COMMIT would make is made
  // here for this file alone: a file whose rows break a reference fails by itself.
  if (!violations_before && connection.has_deferred_violations()) {
    return std::unexpected(fmt::format("{}: Failed to create neuron: FOREIGN KEY constraint failed", name));
  }
  return {};
}

// Files are stored in batches: one transaction holds the files stored since the last commit. A commit
// writes every changed page once for the whole batch, not once per file; the bound keeps the
// write-ahead log and the time other writers wait moderate. The files go straight into the batch's
// transaction, not each into a savepoint of its own: an insert of rows that refer to others keeps a
// statement journal, and ending it cuts the in-memory journal of the enclosing savepoint back by
// walking that journal from its start, so a file stored after a large one took time in proportion to
// both (two files of 50,000 samples: ten times the two alone). A file that fails rolls its batch back;
// the batch's earlier files are then stored again, each alone, and committed.
constexpr std::uint64_t kBatchRows = 1'000'000;

class Batch {
 public:
  explicit Batch(sql::Connection& connection) : connection_(connection) {}

  // Opens the batch's transaction unless one is open.
  sql::Result<void> open() {
    if (transaction_) return {};
    // The write lock is taken now: with another writer at work this waits for the busy timeout
    // instead of failing at the first write.
    auto begun = sql::Transaction::begin(connection_);
    if (!begun) return std::unexpected(begun.error());
    // Vertices of a tree may name parents listed after them; references are checked per file.
    if (auto r = connection_.execute_batch("PRAGMA defer_foreign_keys = ON;"); !r) return r;
    transaction_.emplace(std::move(*begun));
    return {};
  }

  // A file stored in the open transaction: its position in the list and its name.
  void add(std::size_t index, std::string name) { files_.emplace_back(index, std::move(name)); }

  // True when SQLite itself ended the batch's transaction (see storing_stop.h).
  bool lost() const { return transaction_.has_value() && connection_.is_autocommit(); }

  // Commits the open batch. A failed commit stores none of its files: they move from imported to
  // failed, so they can be imported again. Answers the commit's error.
  std::optional<std::string> commit(ImportDirectoryResult& result) {
    std::optional<std::string> failure;
    if (transaction_) {
      if (auto r = transaction_->commit(); !r) failure = r.error();
    }
    end(result, failure);
    return failure;
  }

  // Undoes the open batch: its files move from imported to failed, with `cause`.
  void roll_back(ImportDirectoryResult& result, const std::string& cause) { end(result, cause); }

  // Undoes the open batch and answers its files, which the caller accounts for.
  std::vector<std::pair<std::size_t, std::string>> discard() {
    transaction_.reset();
    return std::exchange(files_, {});
  }

 private:
  void end(ImportDirectoryResult& result, const std::optional<std::string>& failure) {
    if (failure) {
      for (const auto& file : files_) {
        result.errors.push_back(fmt::format("{}: Failed to create neuron: {}", file.second, *failure));
        --result.imported_count;
      }
    }
    transaction_.reset();
    files_.clear();
  }

  sql::Connection& connection_;
  std::optional<sql::Transaction> transaction_;
  std::vector<std::pair<std::size_t, std::string>> files_;
};

}  // namespace

ImportDirectoryResult import_swc_files(sql::Connection& connection, const std::vector<fs::path>& files,
                                       const CancellationToken& cancellation) {
  ImportDirectoryResult result;
  // A larger page cache for the index pages that every stored row touches (64 MiB at most).
  (void)connection.execute_batch("PRAGMA cache_size = -65536");
  sql::PragmaScope journals(connection, "temp_store", "MEMORY");
  // Every failure rolls back the tree's own transaction (or savepoint): no statement journal is needed.
  StructureWriter writer(connection, GroupFailure::CallerRollsBack);
  Batch batch(connection);
  std::uint64_t batch_end = kBatchRows;
  // Once the disk is full (or SQLite ended the batch's transaction), nothing more is stored: every
  // file of the open batch and every file that storing did not reach fail with this cause.
  std::optional<std::string> stopped_by;
  std::size_t not_reached = files.size();
  auto stop_storing = [&](std::string cause, std::size_t next) {
    batch.roll_back(result, cause);
    stopped_by = std::move(cause);
    not_reached = next;
  };
  // Whether this failure ends storing; false when it did.
  auto goes_on_after = [&](const std::string& error, std::size_t next) {
    if (auto cause = storing_stop_cause(error, batch.lost())) {
      stop_storing(std::move(*cause), next);
      return false;
    }
    return true;
  };
  auto commit = [&](std::size_t next) {
    if (auto failed = batch.commit(result)) return goes_on_after(*failed, next);
    return true;
  };
  // Stores file `index` alone in a transaction of its own and commits it; answers the cause that ends
  // storing, if its failure is one.
  auto store_alone = [&](std::size_t index, PreparedFile& file) -> std::optional<std::string> {
    if (auto opened = batch.open(); !opened) {
      result.errors.push_back(fmt::format("{}: Failed to create neuron: {}", file.name, opened.error()));
      return storing_stop_cause(opened.error(), batch.lost());
    }
    if (auto stored = import_one(connection, writer, files[index], file); !stored) {
      result.errors.push_back(stored.error());
      if (auto cause = storing_stop_cause(stored.error(), batch.lost())) return cause;
      (void)batch.discard();
      return std::nullopt;
    }
    ++result.imported_count;
    batch.add(index, file.name);
    if (auto failed = batch.commit(result)) return storing_stop_cause(*failed, false);
    return std::nullopt;
  };
  // Set once a Stop ended the run before its last file: the files not reached are neither stored nor
  // counted, and the answer is a cancellation. A Stop that comes after the last file is done ends
  // nothing, and the answer is not one.
  bool stopped_by_user = false;
  auto stop_requested = [&] {
    if (cancellation.requested()) stopped_by_user = true;
    return stopped_by_user;
  };
  // After file `index` failed in the open batch: the batch is rolled back, and its earlier files are
  // read and stored again, each alone, with a Stop heeded between them as between the files of the
  // list (those stored again before it stay). False once storing stopped.
  auto store_batch_again = [&](std::size_t index) {
    const auto earlier = batch.discard();
    result.imported_count -= earlier.size();
    for (std::size_t n = 0; n < earlier.size(); ++n) {
      if (stop_requested()) return false;
      PreparedFile again = prepare_file(files[earlier[n].first]);
      if (auto cause = store_alone(earlier[n].first, again)) {
        for (std::size_t rest = n + 1; rest < earlier.size(); ++rest)
          result.errors.push_back(
              fmt::format("{}: Failed to create neuron: {}", earlier[rest].second, *cause));
        stop_storing(std::move(*cause), index + 1);
        return false;
      }
    }
    batch_end = writer.vertex_edge_rows() + kBatchRows;
    return true;
  };
  // Files are read and laid out as rows on the task pool while they are written, one at a time in order.
  prepare_in_order<PreparedFile>(
      files.size(), [&](std::size_t index) { return prepare_file(files[index]); },
      [&](std::size_t index, PreparedFile&& file) {
        if (stop_requested()) return false;
        const std::string& name = file.name;
        auto active = count_active_neurons_by_name(connection, name);
        if (!active) {
          result.errors.push_back(fmt::format("{}: Failed to check existing: {}", name, active.error()));
          return true;
        }
        if (*active) {
          result.skipped.push_back(name);
          ++result.skipped_count;
          return true;
        }
        // A file that cannot be read touches nothing.
        if (!file.structures) {
          result.errors.push_back(file.structures.error());
          return true;
        }
        if (auto opened = batch.open(); !opened) {
          result.errors.push_back(fmt::format("{}: Failed to create neuron: {}", name, opened.error()));
          return goes_on_after(opened.error(), index + 1);
        }
        if (auto stored = import_one(connection, writer, files[index], file); !stored) {
          result.errors.push_back(stored.error());
          if (!goes_on_after(stored.error(), index + 1)) return false;
          // The batch holds this file's rows among those of the files before it.
          return store_batch_again(index);
        }
        ++result.imported_count;
        batch.add(index, name);
        if (writer.vertex_edge_rows() >= batch_end) {
          if (!commit(index + 1)) return false;
          batch_end = writer.vertex_edge_rows() + kBatchRows;
        }
        return true;
      });
  if (!stopped_by) commit(files.size());
  if (stopped_by) {
    // A file already stored is still reported as skipped; every other file gets the one cause.
    for (std::size_t i = not_reached; i < files.size(); ++i) {
      const std::string name = stored_neuron_name(files[i]);
      if (auto active = count_active_neurons_by_name(connection, name); active && *active) {
        result.skipped.push_back(name);
        ++result.skipped_count;
        continue;
      }
      result.errors.push_back(fmt::format("{}: Failed to create neuron: {}", name, *stopped_by));
    }
    result.errors.push_back(import_stopped_text(*stopped_by));
    result.error = import_stopped_text(*stopped_by);
  }
  const bool cancelled = stopped_by_user;
  if (cancelled) {
    result.errors.push_back("Operation cancelled by user");
    result.error = "Operation cancelled";
  }
  result.failed_count = result.errors.size();
  result.success = !cancelled && !stopped_by && result.imported_count + result.skipped_count > 0;
  result.is_in_memory = false;
  return result;
}

}  // namespace selvane::desktop
