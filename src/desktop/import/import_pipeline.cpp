#include "desktop/import/import_pipeline.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/evolving_quadric.h"
#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/storing_stop.h"
#include "desktop/database/transaction.h"
#include "desktop/import/import_storing.h"
#include "desktop/import/workspace.h"
#include "desktop/prepare_in_order.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "util/log.h"

namespace selvane::desktop {

namespace m = selvane::morphology;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kTarget = "selvane::batch_import";

using ReadError = std::unexpected<std::string>;

std::expected<std::vector<std::string>, std::string> read_ids(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> ids;
  for (const json& item : value) {
    if (!item.is_string()) return invalid_type(item, "a string");
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

std::expected<std::map<std::string, ExtractedMetadata>, std::string> read_overrides(const json& value) {
  std::map<std::string, ExtractedMetadata> out;
  if (value.is_null()) return out;
  if (!value.is_object()) return invalid_type(value, "a map");
  for (const auto& [key, item] : value.items()) {
    auto metadata = read_extracted_metadata(item);
    if (!metadata) return ReadError(metadata.error());
    out[key] = std::move(*metadata);
  }
  return out;
}

std::expected<ExtractedMetadata, std::string> read_global(const json& value) {
  if (value.is_null()) return ExtractedMetadata{};
  return read_extracted_metadata(value);
}

struct ImportProgress {
  std::uint64_t current;
  std::uint64_t total;
  std::string current_file;
  const char* status;
  const char* phase;
};

void emit_import_progress(EventSink* events, const ImportProgress& p) {
  ordered_json j = ordered_json::object();
  j["current"] = p.current;
  j["total"] = p.total;
  j["currentFile"] = p.current_file;
  j["status"] = p.status;
  j["phase"] = p.phase;
  try {
    events->emit("import-progress", j.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  } catch (...) {
    // A progress event that cannot be sent does not change the import.
  }
}

struct ImportFilesResult {
  bool success = false;
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> errors;

  void fail(std::string text) {
    ++failed;
    errors.push_back(std::move(text));
  }
  ordered_json to_json() const {
    ordered_json j = ordered_json::object();
    j["success"] = success;
    j["importedCount"] = imported;
    j["skippedCount"] = skipped;
    j["errorCount"] = failed;
    j["errors"] = errors;
    return j;
  }
};

// The first present value of the three sources; an empty text is present.
std::optional<std::string> first_present(std::initializer_list<const std::optional<std::string>*> sources) {
  for (const auto* source : sources) {
    if (*source) return *source;
  }
  return std::nullopt;
}

// "experiment_id" -> "experimentId": every "_" followed by a lower-case letter becomes that letter in
// upper case, the spelling under which the page's forms once sent a field's values.
std::string camel_case(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z') {
      out.push_back(static_cast<char>(name[i + 1] - 'a' + 'A'));
      ++i;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// The field's name by the camelCase spelling of each field of the user's that has another one. A
// value of a field is stored under its name, the key the metadata editor reads and writes; a value
// sent under the other spelling would be a second key of the same field, shown empty and never
// cleared. Built-in fields keep the keys they have always been stored under; a spelling that is
// itself the name of a field stays that field's. Empty when the definitions cannot be read.
std::unordered_map<std::string, std::string> field_names_by_camel_case(MetadataFieldsState& state) {
  std::unordered_map<std::string, std::string> out;
  auto fields = state.fields.lock();
  if (!fields) {
    log::warn(kTarget,
              "[import_files] metadata fields unreadable, extra keys kept as sent: " + fields.error());
    return out;
  }
  std::unordered_set<std::string> names;
  for (const MetadataField& f : **fields) names.insert(f.field_name);
  for (const MetadataField& f : **fields) {
    if (f.is_builtin) continue;
    std::string camel = camel_case(f.field_name);
    if (camel != f.field_name && !names.contains(camel)) out.emplace(std::move(camel), f.field_name);
  }
  return out;
}

// One source's extra values with each field under its name; where a source holds both spellings of
// a field, the value under the name wins.
std::map<std::string, std::string> extra_by_field_name(
    const std::map<std::string, std::string>& extra,
    const std::unordered_map<std::string, std::string>& names) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : extra) {
    if (names.contains(key)) continue;
    out[key] = value;
  }
  for (const auto& [key, value] : extra) {
    auto name = names.find(key);
    if (name != names.end()) out.try_emplace(name->second, value);
  }
  return out;
}

void merge_metadata(ImportJob& job, const ExtractedMetadata* own, const ExtractedMetadata* batch,
                    const ExtractedMetadata& global,
                    const std::unordered_map<std::string, std::string>& names) {
  static const ExtractedMetadata none;
  const ExtractedMetadata& o = own != nullptr ? *own : none;
  const ExtractedMetadata& b = batch != nullptr ? *batch : none;
  job.species = first_present({&o.species, &b.species, &global.species});
  job.brain_region = first_present({&o.brain_region, &b.brain_region, &global.brain_region});
  job.cell_type = first_present({&o.cell_type, &b.cell_type, &global.cell_type});
  job.strain = first_present({&o.strain, &b.strain, &global.strain});
  job.age = first_present({&o.age, &b.age, &global.age});
  // Notes and custom fields: per key, the same order of sources.
  for (const auto* source : {&global.extra, &b.extra, &o.extra}) {
    for (auto& [key, value] : extra_by_field_name(*source, names)) job.extra[key] = std::move(value);
  }
}

struct ComputeContext {
  std::atomic<bool> stop_seen{false};
  const CancellationToken& cancellation;
  std::atomic<std::uint64_t> progress{0};
  std::uint64_t total = 0;
  EventSink* events = nullptr;
};

using ComputeOutcome = std::expected<ImportQuadrics, std::string>;

std::expected<SumEigenvalues, std::string> sum_eigenvalues(const m::Dendrite& tree, const std::string& name,
                                                           const char* compartment) {
  static constexpr const char* kLabels[3] = {"node", "edge", "y_edge"};
  const m::Mat3* sums[3] = {&tree.node_quadric_sum, &tree.complement_quadric_sum, &tree.direction_quadric_sum};
  SumEigenvalues out{};
  for (int k = 0; k < 3; ++k) {
    auto values = m::symmetric_eigenvalues_3x3(*sums[k]);
    if (!values) {
      std::string text =
          compartment == nullptr
              ? fmt::format("Failed to compute {} eigenvalues for {}: {}", kLabels[k], name, values.error().display())
              : fmt::format("Failed to compute {} eigenvalues for {} compartment {}: {}", kLabels[k], name,
                            compartment, values.error().display());
      log::warn(kTarget, text);
      return std::unexpected(text);
    }
    out[static_cast<std::size_t>(k)] = *values;
  }
  return out;
}

// The series without its eigenvectors, which nothing stores.
std::expected<analysis::EvolvingQuadricSeries, std::string> series_of(const m::Dendrite& tree,
                                                                      const std::string& text_prefix) {
  auto series = analysis::evolving_quadric(tree);
  if (!series) {
    std::string text = text_prefix + series.error().display();
    log::warn(kTarget, text);
    return std::unexpected(text);
  }
  series->eigenvectors.clear();
  series->eigenvectors.shrink_to_fit();
  return std::move(*series);
}

// Nothing when a stop was seen before the job started; an error text when a computation failed. The
// file's structures come out laid out as rows (its trees go when it returns).
std::optional<ComputeOutcome> compute_import_quadrics(const ImportJob& job, const m::Dendrite& tree,
                                                      ComputeContext& context) {
  if (context.stop_seen.load(std::memory_order_relaxed) || context.cancellation.requested()) {
    context.stop_seen.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  const std::string& name = job.file.name;
  ImportQuadrics out;
  out.file_id = job.requested_id;
  auto eigenvalues = sum_eigenvalues(tree, name, nullptr);
  if (!eigenvalues) return ComputeOutcome(std::unexpected(eigenvalues.error()));
  auto series = series_of(tree, fmt::format("Failed to compute persistent quadric for {}: ", name));
  if (!series) return ComputeOutcome(std::unexpected(series.error()));
  out.whole = lay_out_structure(tree, *eigenvalues, std::move(*series));

  // The compartments, read again from the file; a file that cannot be read has none.
  if (auto neuron = m::neuron_from_swc_file(job.file.native_path)) {
    struct Part {
      std::optional<m::Dendrite>* tree;
      const char* name;
      const char* type;
    };
    // The soma too: its samples fix the centre about which every compartment's node quadrics are taken,
    // so a stored compartment can be given the quadrics of its file.
    for (const Part& part : {Part{&neuron->soma, "soma", "soma"}, Part{&neuron->axon, "axon", "axon"},
                             Part{&neuron->basal_dendrite, "basal", "basal_dendrite"},
                             Part{&neuron->apical_dendrite, "apical", "apical_dendrite"}}) {
      if (!part.tree->has_value()) continue;
      const m::Dendrite& compartment = **part.tree;
      auto values = sum_eigenvalues(compartment, name, part.name);
      if (!values) return ComputeOutcome(std::unexpected(values.error()));
      auto compartment_series = series_of(compartment, "Failed to compute compartment persistent quadric: ");
      if (!compartment_series) return ComputeOutcome(std::unexpected(compartment_series.error()));
      out.compartments.push_back(
          {part.name, part.type, lay_out_structure(compartment, *values, std::move(*compartment_series))});
      part.tree->reset();
    }
  }
  const std::uint64_t current = context.progress.fetch_add(1, std::memory_order_relaxed) + 1;
  emit_import_progress(context.events, {current, context.total, name, "importing", "computing_quadrics"});
  return ComputeOutcome(std::move(out));
}

std::string id_list_text(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", \"" : "\"") + ids[i] + "\"";
  return text + "]";
}

// Files are committed in batches: one transaction holds the files stored since the last commit, and a
// commit writes each changed page once for the whole batch. The files go straight into it, never each
// into a savepoint: a savepoint per file first copies each page the file changes into its journal, and
// every group of rows that keeps a statement journal, ending inside a savepoint, walks that
// savepoint's whole in-memory journal, so a file stored after others of the transaction took time in
// proportion to all of them. When a file fails among others of its batch, the batch is rolled back, its
// earlier files are stored again (the same way) and committed, and the failed file is tried alone in
// a new batch, which the files after it join: a file fails only alone, and the rows and ids kept are
// those that a savepoint per file from the start gives.
std::atomic<std::uint64_t> commit_rows{kDefaultImportCommitRows};

class Batch {
 public:
  explicit Batch(sql::Connection& connection) : connection_(connection) {}
  sql::Result<void> open() {
    if (transaction_) return {};
    auto begun = sql::Transaction::begin(connection_);
    if (!begun) return std::unexpected(begun.error());
    if (auto r = connection_.execute_batch("PRAGMA defer_foreign_keys = ON;"); !r) return r;
    transaction_.emplace(std::move(*begun));
    return {};
  }
  // Undoes every file of the batch; answers them (job positions, in order).
  std::vector<std::size_t> roll_back() {
    transaction_.reset();
    return std::exchange(files_, {});
  }
  // True when SQLite itself ended the batch's transaction: it rolls back on its own after some
  // failures (a full disk, an I/O error), and later writes would then each commit on their own.
  bool lost() const { return transaction_.has_value() && connection_.is_autocommit(); }
  const std::vector<std::size_t>& files() const { return files_; }
  void add(std::size_t job) { files_.push_back(job); }
  // A failed commit stores none of the batch's files: they move from imported to failed. Answers the
  // commit's error.
  std::optional<std::string> commit(ImportFilesResult& result, const std::vector<ImportJob>& jobs) {
    std::optional<std::string> failure;
    if (transaction_) {
      if (auto r = transaction_->commit(); !r) {
        failure = r.error();
        for (std::size_t job : files_) {
          --result.imported;
          result.fail(fmt::format("Failed to create neuron {}: {}", jobs[job].file.name, r.error()));
        }
      }
    }
    transaction_.reset();
    files_.clear();
    return failure;
  }

 private:
  sql::Connection& connection_;
  std::optional<sql::Transaction> transaction_;
  std::vector<std::size_t> files_;
};

// Files are computed a chunk at a time: a chunk ends once it holds this many samples (or files), so
// that a chunk of files of 5,000 samples is computed in a fraction of a second on a few cores and holds
// a few tens of MB, while the chunk before it is stored.
constexpr std::size_t kChunkSamples = 100'000;
constexpr std::size_t kChunkFiles = 256;

std::vector<std::pair<std::size_t, std::size_t>> plan_chunks(
    const std::vector<std::shared_ptr<const ParsedSamples>>& samples) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  std::size_t first = 0, held = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    held += samples[i]->size();
    if (held >= kChunkSamples || i + 1 - first >= kChunkFiles || i + 1 == samples.size()) {
      chunks.emplace_back(first, i + 1);
      first = i + 1;
      held = 0;
    }
  }
  return chunks;
}

std::uint64_t vertex_edge_rows(const ImportQuadrics& file) {
  auto rows = [](const StructureLayout& s) { return static_cast<std::uint64_t>(s.num_vertices + s.num_edges); };
  std::uint64_t total = rows(file.whole);
  for (const ImportCompartment& c : file.compartments) total += rows(c.rows);
  return total;
}

}  // namespace

std::expected<ImportFilesRequest, std::string> read_import_files_request(const json& value) {
  ImportFilesRequest request;
  const json* ids = nullptr;
  const json* overrides = nullptr;
  const json* global = nullptr;
  if (value.is_object()) {
    auto it = value.find("fileIds");
    if (it == value.end()) return ReadError("missing field `fileIds`");
    ids = &*it;
    if (auto o = value.find("metadataOverrides"); o != value.end()) overrides = &*o;
    if (auto g = value.find("globalMetadata"); g != value.end()) global = &*g;
  } else if (value.is_array()) {
    if (value.empty() || value.size() > 3) {
      return ReadError(
          fmt::format("invalid length {}, expected struct ImportFilesRequest with 3 elements", value.size()));
    }
    ids = &value[0];
    if (value.size() > 1) overrides = &value[1];
    if (value.size() > 2) global = &value[2];
  } else {
    return invalid_type(value, "struct ImportFilesRequest");
  }
  auto file_ids = read_ids(*ids);
  if (!file_ids) return ReadError(file_ids.error());
  request.file_ids = std::move(*file_ids);
  if (overrides != nullptr) {
    auto read = read_overrides(*overrides);
    if (!read) return ReadError(read.error());
    request.metadata_overrides = std::move(*read);
  }
  if (global != nullptr) {
    auto read = read_global(*global);
    if (!read) return ReadError(read.error());
    request.global_metadata = std::move(*read);
  }
  return request;
}

std::optional<std::string> check_import_files_request(const json& value) {
  auto read = read_import_files_request(value);
  if (!read) return read.error();
  return std::nullopt;
}

void set_import_commit_rows(std::uint64_t rows) { commit_rows.store(rows, std::memory_order_relaxed); }

CommandResult import_files(CommandContext& context, const Args& args) {
  const CancellationToken& cancellation = context.cancellation;
  const ImportFilesRequest request = *read_import_files_request(args.json("request"));
  const std::uint64_t requested = request.file_ids.size();
  EventSink* events = context.events.get();
  log::info(kTarget, fmt::format("Import started: {} files", requested));
  if (log::enabled(log::Level::Debug, kTarget))
    log::debug(kTarget, "[import_files] file_ids: " + id_list_text(request.file_ids));

  // Taken and let go before the connection: the definitions' lock is never held with another.
  const auto field_names = field_names_by_camel_case(context.state.metadata_fields);

  auto lock = get_connection(context.state.database, args.opt_text("databasePath"));
  if (!lock) return std::unexpected(lock.error());
  if (!lock->has_connection()) return std::unexpected(err_database_not_initialized());
  sql::Connection& connection = lock->connection();

  ImportFilesResult result;
  std::vector<ImportJob> jobs;
  std::vector<std::shared_ptr<const ParsedSamples>> job_samples;  // one per job
  {
    DirectoryState& workspace = context.state.directory;
    auto files = workspace.files.lock();
    if (!files) return std::unexpected(files.error());
    auto trees = workspace.samples.lock();
    if (!trees) return std::unexpected(trees.error());
    auto batches = workspace.batches.lock();
    if (!batches) return std::unexpected(batches.error());
    log::debug(kTarget, fmt::format("[import_files] DirectoryState has {} files, {} parsed, {} batches",
                                    (*files)->size(), (*trees)->size(), (*batches)->size()));
    std::unordered_map<std::string, const LoadedFile*> by_id;
    for (const LoadedFile& f : **files) by_id.emplace(f.id, &f);
    std::unordered_map<std::string, const ImportBatch*> batch_by_id;
    for (const ImportBatch& b : **batches) batch_by_id.emplace(b.id, &b);

    for (const std::string& id : request.file_ids) {
      auto found = by_id.find(id);
      if (found == by_id.end()) {
        log::error(kTarget, "[import_files] File not found in DirectoryState: " + id);
        result.fail("File not found: " + id);
        continue;
      }
      const LoadedFile& file = *found->second;
      auto tree = (*trees)->find(id);
      if (tree == (*trees)->end()) {
        log::error(kTarget, "[import_files] Dendrite not found for file: " + file.name);
        result.fail("Dendrite not parsed: " + file.name);
        continue;
      }
      if (auto active = count_active_neurons_by_name(connection, file.name); active && *active) {
        ++result.skipped;
        continue;
      }
      ImportJob job;
      if (auto inactive = find_inactive_neuron_id(connection, file.name); inactive && *inactive)
        job.inactive_namesake = **inactive;
      job.file = file;
      job.requested_id = id;
      job_samples.push_back(tree->second);
      auto own = request.metadata_overrides.find(id);
      const ImportBatch* batch = nullptr;
      if (file.batch_id) {
        auto b = batch_by_id.find(*file.batch_id);
        if (b != batch_by_id.end()) batch = b->second;
      }
      merge_metadata(job, own != request.metadata_overrides.end() ? &own->second : nullptr,
                     batch != nullptr ? &batch->default_metadata : nullptr, request.global_metadata,
                     field_names);
      jobs.push_back(std::move(job));
    }
  }

  if (jobs.empty()) {
    emit_import_progress(events, {requested, requested, "", "complete", "complete"});
    result.success = result.failed == 0;
    return answer(result.to_json());
  }

  // Each file draws its vertex ids from its own share of the id space, by its number of samples, so
  // that the ids ascend along the import's rows while files are computed chunk by chunk.
  std::vector<std::uint64_t> weights;
  for (const auto& samples : job_samples) weights.push_back(samples->size() + 1);
  const std::vector<IdShare> shares = share_vertex_ids(weights);
  const auto chunks = plan_chunks(job_samples);

  // A chunk of files is computed on the task pool while the chunk before it is stored. What was
  // computed for a file is held until the file is committed: a failing file has its batch stored
  // again from it.
  ComputeContext compute{.cancellation = cancellation, .total = jobs.size(), .events = events};
  std::vector<std::optional<ComputeOutcome>> outcomes(jobs.size());
  auto compute_chunk = [&](std::size_t c) {
    tbb::parallel_for(chunks[c].first, chunks[c].second, [&](std::size_t i) {
      if (cancellation.requested() || compute.stop_seen.load(std::memory_order_relaxed)) return;
      // The workspace keeps samples; the tree is built again from them here.
      auto tree = m::build_dendrite(*job_samples[i]);
      if (!tree) {
        outcomes[i] = ComputeOutcome(std::unexpected(
            fmt::format("Failed to build the tree of {}: {}", jobs[i].file.name, tree.error().display())));
        return;
      }
      auto outcome = compute_import_quadrics(jobs[i], *tree, compute);
      if (outcome && *outcome) {
        give_sample_types((*outcome)->whole.vertices, *job_samples[i]);
        draw_vertex_ids(**outcome, shares[i]);
      }
      outcomes[i] = std::move(outcome);
    });
  };

  sql::PageCacheScope cache(connection, kImportPageCacheKib);
  sql::PragmaScope journals(connection, "temp_store", "MEMORY");
  NeuronStore store(connection);
  Batch batch(connection);
  const std::uint64_t rows_per_commit = commit_rows.load(std::memory_order_relaxed);
  std::uint64_t held_rows = 0;
  std::size_t released = 0;
  bool storing_started = false;
  bool cancelled_before_storing = false;
  std::optional<std::size_t> stop_seen_at;  // jobs taken when the stop was seen while storing
  // Files owed an attempt before the next file of the request: after a file failed among others of
  // its batch, those others, a commit (kCommitHere), then the failed file alone.
  constexpr std::size_t kCommitHere = SIZE_MAX;
  std::deque<std::size_t> pending;
  // The message of each file of `pending` that failed among others and waits to be tried alone: a
  // Stop before that attempt leaves the file failed with it.
  std::unordered_map<std::size_t, std::string> failed_in_batch;
  // Once the disk is full (or SQLite ended the batch's transaction), nothing more is stored: every
  // file of the open batch, every file still owed an attempt and every file after them fails with
  // this cause.
  std::optional<std::string> stopped_by;
  auto stop_storing = [&](std::string cause, std::size_t next) {
    for (std::size_t k : batch.roll_back()) {
      --result.imported;
      result.fail(fmt::format("Failed to create neuron {}: {}", jobs[k].file.name, cause));
    }
    for (std::size_t k : std::exchange(pending, {})) {
      if (k != kCommitHere)
        result.fail(fmt::format("Failed to create neuron {}: {}", jobs[k].file.name, cause));
    }
    failed_in_batch.clear();
    for (std::size_t k = next; k < jobs.size(); ++k)
      result.fail(fmt::format("Failed to create neuron {}: {}", jobs[k].file.name, cause));
    stopped_by = std::move(cause);
    compute.stop_seen.store(true, std::memory_order_relaxed);  // the chunk under way is not finished
  };
  // The cause that ends storing after this failure, if it is one.
  auto fatal = [&](const std::string& error) { return storing_stop_cause(error, batch.lost()); };
  auto commit = [&](std::size_t through, std::size_t next) {
    if (auto failed = batch.commit(result, jobs)) {
      if (auto cause = fatal(*failed)) stop_storing(std::move(*cause), next);
    }
    held_rows = 0;
    // Files up to this one are committed or failed: what was computed for them is no longer needed.
    // Its memory goes back to the system, where it caches the database file being written.
    for (; released <= through; ++released) outcomes[released].reset();
    ::malloc_trim(0);
  };
  // Stores job k into the open batch while job i of the request is stored; false once nothing more is
  // to be stored.
  auto store_in_batch = [&](std::size_t k, std::size_t i) -> bool {
    const ImportJob& job = jobs[k];
    if (auto opened = batch.open(); !opened) {
      result.fail(fmt::format("Failed to create neuron {}: {}", job.file.name, opened.error()));
      if (auto cause = fatal(opened.error())) {
        stop_storing(std::move(*cause), i + 1);
        return false;
      }
      return true;
    }
    auto stored = store.store(job, **outcomes[k]);
    if (stored) {
      ++result.imported;
      batch.add(k);
      held_rows += vertex_edge_rows(**outcomes[k]);
      return true;
    }
    if (auto cause = fatal(stored.error())) {
      result.fail(stored.error());
      stop_storing(std::move(*cause), i + 1);
      return false;
    }
    // The file's rows are in the batch, among those of the files before it.
    const std::vector<std::size_t> earlier = batch.roll_back();
    held_rows = 0;
    if (earlier.empty()) {
      result.fail(stored.error());
      return true;
    }
    result.imported -= earlier.size();
    failed_in_batch.insert_or_assign(k, stored.error());
    pending.push_front(k);
    pending.push_front(kCommitHere);
    pending.insert(pending.begin(), earlier.begin(), earlier.end());
    return true;
  };
  // Stores job i; false once nothing more is to be stored.
  auto store_job = [&](std::size_t i) -> bool {
    if (cancellation.requested()) {
      if (!storing_started) cancelled_before_storing = true;
      else stop_seen_at = i;
      return false;
    }
    const auto& outcome = outcomes[i];
    if (!outcome) return true;
    // A file whose quadrics could not be computed is not stored: it counts as failed.
    if (!*outcome) {
      result.fail(outcome->error());
      return true;
    }
    storing_started = true;
    emit_import_progress(events, {i + 1, jobs.size(), jobs[i].file.name, "importing", "storing"});
    pending.push_back(i);
    for (bool first = true; !pending.empty(); first = false) {
      const std::size_t k = pending.front();
      if (k == kCommitHere) {
        pending.pop_front();
        // The files before a failed one are committed before it is tried alone.
        commit(pending.front() - 1, i + 1);
        if (stopped_by) return false;
        continue;
      }
      // The files stored again after a failed one heed a Stop as the files of the request do. Those
      // stored again before it stay (the open batch is committed at the end); the others are neither
      // stored nor counted, and a failed file not yet tried alone keeps its failure.
      if (!first && cancellation.requested()) {
        for (std::size_t left : std::exchange(pending, {})) {
          if (auto failure = failed_in_batch.find(left); failure != failed_in_batch.end())
            result.fail(std::move(failure->second));
        }
        failed_in_batch.clear();
        stop_seen_at = i + 1;
        return false;
      }
      pending.pop_front();
      failed_in_batch.erase(k);
      if (!store_in_batch(k, i)) return false;
    }
    if (held_rows >= rows_per_commit) {
      commit(i, i + 1);
      if (stopped_by) return false;
    }
    return true;
  };
  run_prepared_in_order(
      chunks.size(), 2, compute_chunk, [&](std::size_t c) {
        for (std::size_t i = chunks[c].first; i < chunks[c].second; ++i) {
          if (!store_job(i)) return false;
        }
        return true;
      });

  // Sent once no file is computed any longer, so that no event of the run but the last follows it.
  if (stop_seen_at) emit_import_progress(events, {*stop_seen_at, jobs.size(), "", "cancelled", "cancelled"});
  if (cancelled_before_storing) {
    // Stopped before any file was stored: nothing of the run is written.
    emit_import_progress(events, {0, requested, "", "cancelled", "cancelled"});
    result.errors.push_back("Operation cancelled by user");
    result.success = false;
    return answer(result.to_json());
  }
  if (!stopped_by) commit(jobs.size() - 1, jobs.size());
  if (stopped_by) result.errors.push_back(import_stopped_text(*stopped_by));

  if (result.imported > 0) {
    if (auto marked = mark_unsaved_changes(context.state.database); !marked) return std::unexpected(marked.error());
  }
  // Cancelled when a Stop ended storing before its last job; a Stop that comes once every job is done
  // ends nothing, and the run is complete.
  const bool cancelled = stop_seen_at.has_value();
  const char* status = cancelled ? "cancelled" : "complete";
  emit_import_progress(events, {requested, requested, "", status, status});
  if (cancelled) result.errors.push_back("Operation cancelled by user");
  log::info(kTarget, fmt::format("Import complete: {} imported, {} skipped, {} errors{}", result.imported,
                                 result.skipped, result.failed, cancelled ? ", cancelled by user" : ""));
  result.success = !cancelled && result.failed == 0;
  return answer(result.to_json());
}

}  // namespace selvane::desktop
