#include "desktop/database/swc_import.h"

#include <future>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/database/database_files.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/transaction.h"
#include "desktop/state/cancellation_state.h"
#include "desktop/user_files.h"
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
  StructureWriter writer(connection);
  auto structure_id = writer.store(neuron_id, tree, name, type);
  if (!structure_id) return structure_id;
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("Failed to create {} structure: {}", name, r.error()));
  }
  return *structure_id;
}

bool is_swc_file_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::string name = path.filename().native();
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "swc";
}

namespace {

// The file name without its extension; "unknown" when there is none or it is not valid text.
std::string neuron_name(const fs::path& path) {
  std::string name = m::neuron_name_from_path(path);
  if (!is_valid_utf8(name)) return "unknown";
  return name;
}

struct Compartment {
  const std::optional<m::Dendrite>* tree;
  const char* name;
  const char* type;
};

// A file read both ways: as one tree and as a neuron with its compartments.
struct LoadedFile {
  m::Result<m::Dendrite> whole;
  m::Result<m::Neuron> neuron;
};

LoadedFile load_file(const fs::path& path) {
  return {m::load_swc_dendrite(path), m::neuron_from_swc_file(path)};
}

// Reads the next file on a thread of its own while the current one is written: reading touches no
// shared state, and the writing thread then never waits for the file system or the parser.
class Prefetch {
 public:
  explicit Prefetch(const std::vector<fs::path>& files) : files_(files) {}
  // The file at `index`, read ahead when it was asked for, otherwise read now. Starts reading the
  // file after it.
  LoadedFile take(std::size_t index) {
    LoadedFile file = ahead_.valid() && ahead_index_ == index ? ahead_.get() : load_file(files_[index]);
    if (index + 1 < files_.size()) {
      ahead_ = std::async(std::launch::async, load_file, files_[index + 1]);
      ahead_index_ = index + 1;
    }
    return file;
  }

 private:
  const std::vector<fs::path>& files_;
  std::future<LoadedFile> ahead_;
  std::size_t ahead_index_ = 0;
};

// Stores one file in a savepoint of the batch's transaction. Answers the error text of a failed file;
// its rows are then rolled back.
std::expected<void, std::string> import_one(sql::Connection& connection, StructureWriter& writer,
                                            const fs::path& path, const std::string& name,
                                            const LoadedFile& file) {
  // Read before writing anything: a file that cannot be read leaves the database as it was (and an
  // inactive namesake in place).
  const auto& whole = file.whole;
  if (!whole)
    return std::unexpected(fmt::format("{}: Failed to load SWC: {}", name, whole.error().display()));
  const auto& neuron = file.neuron;
  if (!neuron)
    return std::unexpected(fmt::format("{}: Failed to load SWC: {}", name, neuron.error().display()));

  auto transaction = sql::Transaction::begin(connection);
  if (!transaction)
    return std::unexpected(fmt::format("{}: Failed to create neuron: {}", name, transaction.error()));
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

  if (auto r = writer.store(*neuron_id, *whole, "full", "full"); !r) {
    return std::unexpected(fmt::format("{}: {}", name, r.error()));
  }
  for (const Compartment& c :
       {Compartment{&neuron->soma, "soma", "soma"}, Compartment{&neuron->axon, "axon", "axon"},
        Compartment{&neuron->basal_dendrite, "basal", "basal_dendrite"},
        Compartment{&neuron->apical_dendrite, "apical", "apical_dendrite"}}) {
    if (!c.tree->has_value()) continue;
    if (auto r = writer.store(*neuron_id, **c.tree, c.name, c.type); !r) {
      std::string text = fmt::format("{}: {}", name, r.error());
      log::warn("selvane::database", text);
      return std::unexpected(text);
    }
  }
  // The batch commits many files at once, so the foreign-key check its COMMIT would make is made
  // here for this file alone: a file whose rows break a reference fails by itself.
  if (!violations_before && connection.has_deferred_violations()) {
    return std::unexpected(fmt::format("{}: Failed to create neuron: FOREIGN KEY constraint failed", name));
  }
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("{}: Failed to create neuron: {}", name, r.error()));
  }
  return {};
}

// Files are stored in batches: one transaction holds the files stored since the last commit, each
// file in a savepoint of its own. A commit writes every changed page once for the whole batch, not
// once per file; the bound keeps the write-ahead log and the time other writers wait moderate.
constexpr std::uint64_t kBatchRows = 1'000'000;

bool is_busy_error(const std::string& error) {
  return error.find("database is locked") != std::string::npos ||
         error.find("database is busy") != std::string::npos;
}

class Batch {
 public:
  explicit Batch(sql::Connection& connection) : connection_(connection) {}

  // Opens the batch's transaction unless one is open.
  sql::Result<void> open() {
    if (transaction_) return {};
    // The write lock is taken now: with another writer at work this waits for the busy timeout
    // instead of failing at the first write.
    auto begun = sql::Transaction::begin_immediate(connection_);
    if (!begun) return std::unexpected(begun.error());
    // Vertices of a tree may name parents listed after them; references are checked per file.
    if (auto r = connection_.execute_batch("PRAGMA defer_foreign_keys = ON;"); !r) return r;
    transaction_.emplace(std::move(*begun));
    return {};
  }

  void add(std::string name) { names_.push_back(std::move(name)); }

  // Commits the open batch. A failed commit stores none of its files: they move from imported to
  // failed, so they can be imported again.
  void commit(ImportDirectoryResult& result) {
    if (!transaction_) return;
    if (auto r = transaction_->commit(); !r) {
      for (const std::string& name : names_) {
        result.errors.push_back(fmt::format("{}: Failed to create neuron: {}", name, r.error()));
        --result.imported_count;
      }
    }
    transaction_.reset();
    names_.clear();
  }

 private:
  sql::Connection& connection_;
  std::optional<sql::Transaction> transaction_;
  std::vector<std::string> names_;
};

}  // namespace

ImportDirectoryResult import_swc_files(sql::Connection& connection, const std::vector<fs::path>& files,
                                       const CancellationState& cancellation) {
  ImportDirectoryResult result;
  // A larger page cache for the index pages that every stored row touches (64 MiB at most).
  (void)connection.execute_batch("PRAGMA cache_size = -65536");
  StructureWriter writer(connection);
  Batch batch(connection);
  Prefetch prefetch(files);
  std::uint64_t batch_end = kBatchRows;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const fs::path& path = files[index];
    if (cancellation.requested()) break;
    std::string name = neuron_name(path);
    auto active = count_active_neurons_by_name(connection, name);
    if (!active) {
      result.errors.push_back(fmt::format("{}: Failed to check existing: {}", name, active.error()));
      continue;
    }
    if (*active) {
      result.skipped.push_back(name);
      ++result.skipped_count;
      continue;
    }
    if (auto opened = batch.open(); !opened) {
      result.errors.push_back(fmt::format("{}: Failed to create neuron: {}", name, opened.error()));
      continue;
    }
    if (auto stored = import_one(connection, writer, path, name, prefetch.take(index)); !stored) {
      result.errors.push_back(stored.error());
      // After a busy error the next file starts a new transaction: the files stored before stay
      // committed, and no later file meets the same lock through this one.
      if (is_busy_error(stored.error())) batch.commit(result);
      continue;
    }
    ++result.imported_count;
    batch.add(std::move(name));
    if (writer.vertex_edge_rows() >= batch_end) {
      batch.commit(result);
      batch_end = writer.vertex_edge_rows() + kBatchRows;
    }
  }
  batch.commit(result);
  bool cancelled = cancellation.requested();
  if (cancelled) {
    result.errors.push_back("Operation cancelled by user");
    result.error = "Operation cancelled";
  }
  result.failed_count = result.errors.size();
  result.success = !cancelled && result.imported_count + result.skipped_count > 0;
  result.is_in_memory = false;
  return result;
}

}  // namespace selvane::desktop
