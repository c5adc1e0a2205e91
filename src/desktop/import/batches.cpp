/*
 * Commands that turn folders of SWC files into import batches in the workspace, and list, relabel,
 * remove or clear those batches. Adding a batch checks the folder, collects its SWC entries and
 * ASC files, parses the entries with read_batch, and then register_batch appends the files, the
 * parsed samples and the batch under the workspace's three locks, taken one after the other. Every
 * answer about an added folder is built by batch_result, which also lists the folder's ASC files
 * as left out. Removing a batch drops its files' samples and its files before the batch record
 * itself.
 */
#include "desktop/import/batches.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/import/directory_loading.h"
#include "desktop/import/workspace.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// The reason given for a folder's ASC file, which only the single-file tools read.
constexpr const char* kAscReason = "ASC file: only SWC files are imported from a folder";

// Success follows from `batch` alone. A refused answer has a null batch and an empty files array
// whatever `files` holds, so refused("No SWC files found in directory", {"a.asc"}) gives success
// false, batch null, files [] and one leftOut entry.
ordered_json batch_result(const ImportBatch* batch, const std::vector<LoadedFile>& files,
                          std::optional<std::string> error, const std::vector<std::string>& asc_files = {}) {
  ordered_json j = ordered_json::object();
  j["success"] = batch != nullptr;
  j["batch"] = batch != nullptr ? ordered_json(*batch) : ordered_json(nullptr);
  j["files"] = batch != nullptr ? ordered_json(files) : ordered_json::array();
  j["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  // Files of the folder that are not in `files`, each with the reason, so none is dropped unseen.
  ordered_json left_out = ordered_json::array();
  for (const std::string& relative : asc_files) {
    left_out.push_back({{"relativePath", relative}, {"reason", kAscReason}});
  }
  j["leftOut"] = std::move(left_out);
  return j;
}

ordered_json refused(std::string error, const std::vector<std::string>& asc_files = {}) {
  return batch_result(nullptr, {}, std::move(error), asc_files);
}

// A status that cannot be read comes back through `ec` as an unknown status, which exists()
// reports as absent, so this never throws.
bool directory_exists(const std::string& directory) {
  std::error_code ec;
  return fs::exists(fs::status(fs::path(directory), ec));
}

// The parsed samples are keyed by the id of the LoadedFile they came from.
struct ReadBatch {
  ImportBatch batch;
  std::vector<LoadedFile> files;
  std::unordered_map<std::string, std::shared_ptr<const ParsedSamples>> samples;
};

// Parses the entries in parallel (no locks held) and builds the batch from what was read.
ReadBatch read_batch(const std::vector<WalkEntry>& entries, ImportBatch batch,
                     const CancellationToken& cancellation) {
  // No sink is given, so parsing sends no progress events. `total` is the number of entries.
  ParseContext parse{.cancellation = cancellation, .total = entries.size(), .events = nullptr};
  auto slots = parse_swc_entries(entries, parse);
  ReadBatch out;
  out.files.reserve(slots.size());
  for (auto& slot : slots) {
    // An empty slot leaves no file. A slot without samples still becomes a file, counted in
    // file_count but not in parsed_count. For example, 5 entries with 1 empty and 3 parsed give
    // file_count 4 and parsed_count 3.
    if (!slot) continue;
    // The batch id on each file is what remove_import_batch matches when it removes the batch's
    // files.
    slot->file.batch_id = batch.id;
    if (slot->samples) {
      ++batch.parsed_count;
      out.samples.emplace(slot->file.id, std::move(slot->samples));
    }
    out.files.push_back(std::move(slot->file));
  }
  batch.file_count = out.files.size();
  out.batch = std::move(batch);
  return out;
}

// Appends the batch's files, trees and the batch itself, one lock at a time.
std::expected<void, std::string> register_batch(DirectoryState& workspace, const ReadBatch& read) {
  {
    // Files, samples and batch are appended in that order under separate locks. If a later lock
    // fails, what was appended under an earlier one stays.
    auto files = workspace.files.lock();
    if (!files) return std::unexpected(files.error());
    (*files)->insert((*files)->end(), read.files.begin(), read.files.end());
  }
  {
    auto samples = workspace.samples.lock();
    if (!samples) return std::unexpected(samples.error());
    // emplace leaves an entry already stored under the same file id as it is.
    for (const auto& [id, kept] : read.samples) (*samples)->emplace(id, kept);
  }
  auto batches = workspace.batches.lock();
  if (!batches) return std::unexpected(batches.error());
  (*batches)->push_back(read.batch);
  return {};
}

// Each call draws a new id, so adding the same folder twice gives two separate batches.
ImportBatch new_batch(const std::string& directory, bool recursive) {
  ImportBatch batch;
  batch.id = new_uuid_v4();
  batch.directory_path = directory;
  batch.name = directory_name_text(directory);
  batch.recursive = recursive;
  return batch;
}

}  // namespace

CommandResult add_import_batch(CommandContext& context, const Args& args) {
  const CancellationToken& cancellation = context.cancellation;
  const std::string directory = args.text("directoryPath");
  const bool recursive = args.opt_boolean("recursive").value_or(false);
  // This check comes before anything is listed or read.
  if (!directory_exists(directory)) return answer(refused("Directory does not exist"));

  ImportBatch batch = new_batch(directory, recursive);
  if (const auto* metadata = args.opt_json("defaultMetadata")) {
    batch.default_metadata = *read_extracted_metadata(*metadata);  // checked with the arguments
  }
  std::string unreadable;
  const auto entries = collect_swc_entries(fs::path(directory), recursive, &unreadable);
  // A folder that cannot be listed is not an empty one: the user is told why, not to look for files.
  if (!unreadable.empty()) return answer(refused(unreadable));
  // ASC files are collected only once the listing succeeded, so the no-SWC refusal can still name
  // them.
  const auto asc_files = collect_asc_files(fs::path(directory), recursive);
  if (entries.empty()) return answer(refused("No SWC files found in directory", asc_files));

  ReadBatch read = read_batch(entries, std::move(batch), cancellation);
  // Whether a stop came is read right after parsing. The batch is still registered, but the answer
  // is then a refusal with a null batch.
  const bool cancelled = cancellation.requested();
  if (auto registered = register_batch(context.state.directory, read); !registered)
    return std::unexpected(registered.error());
  // A stopped batch stays registered with the files read before the stop.
  if (cancelled) return answer(refused("Operation cancelled"));
  return answer(batch_result(&read.batch, read.files, std::nullopt, asc_files));
}

CommandResult add_multiple_import_batches(CommandContext& context, const Args& args) {
  const CancellationToken& cancellation = context.cancellation;
  const auto directories = args.text_list("directories");
  const bool recursive = args.opt_boolean("recursive").value_or(false);
  ordered_json results = ordered_json::array();
  for (const std::string& directory : directories) {
    // A stop is looked at only between folders. A folder being read when the stop arrives is
    // registered and reported like any other folder, and the folders after it get no entry in the
    // results.
    if (cancellation.requested()) break;
    if (!directory_exists(directory)) {
      results.push_back(refused("Directory does not exist: " + directory));
      continue;
    }
    ImportBatch batch = new_batch(directory, recursive);
    std::string unreadable;
    const auto entries = collect_swc_entries(fs::path(directory), recursive, &unreadable);
    if (!unreadable.empty()) {
      // The folder is named, as several are added at once.
      constexpr std::string_view kPrefix = "Failed to read directory: ";
      // A leading "Failed to read directory: " is dropped so the folder can be put in. For
      // example, "Failed to read directory: denied" for /x becomes "Failed to read directory /x:
      // denied".
      const std::string reason =
          unreadable.starts_with(kPrefix) ? unreadable.substr(kPrefix.size()) : unreadable;
      results.push_back(refused("Failed to read directory " + directory + ": " + reason));
      continue;
    }
    const auto asc_files = collect_asc_files(fs::path(directory), recursive);
    if (entries.empty()) {
      results.push_back(refused("No SWC files found in: " + batch.name, asc_files));
      continue;
    }
    ReadBatch read = read_batch(entries, std::move(batch), cancellation);
    // A failed lock ends the whole command with that error. Folders registered before it stay
    // registered, but their results are not sent.
    if (auto registered = register_batch(context.state.directory, read); !registered)
      return std::unexpected(registered.error());
    results.push_back(batch_result(&read.batch, read.files, std::nullopt, asc_files));
  }
  return answer(std::move(results));
}

CommandResult get_import_batches(CommandContext& context, const Args&) {
  std::vector<ImportBatch> batches;
  {
    auto guard = context.state.directory.batches.lock();
    if (!guard) return std::unexpected(guard.error());
    // The list is copied under the lock and serialized only after the lock is released.
    batches = **guard;
  }
  return answer(ordered_json(batches));
}

CommandResult update_batch_metadata(CommandContext& context, const Args& args) {
  const std::string id = args.text("batchId");
  ExtractedMetadata metadata = *read_extracted_metadata(args.json("metadata"));
  auto guard = context.state.directory.batches.lock();
  if (!guard) return std::unexpected(guard.error());
  // The metadata was already read from the arguments before the lock was taken. Only the first
  // batch with this id gets it.
  for (ImportBatch& batch : **guard) {
    if (batch.id == id) {
      batch.default_metadata = std::move(metadata);
      return answer(true);
    }
  }
  return std::unexpected("Batch not found: " + id);
}

CommandResult remove_import_batch(CommandContext& context, const Args& args) {
  const std::string id = args.text("batchId");
  DirectoryState& workspace = context.state.directory;
  {
    auto files = workspace.files.lock();
    if (!files) return std::unexpected(files.error());
    auto of_batch = [&](const LoadedFile& f) { return f.batch_id && *f.batch_id == id; };
    {
      auto samples = workspace.samples.lock();
      if (!samples) return std::unexpected(samples.error());
      for (const LoadedFile& f : **files) {
        if (of_batch(f)) (*samples)->erase(f.id);
      }
    }
    std::erase_if(**files, of_batch);
  }
  auto batches = workspace.batches.lock();
  if (!batches) return std::unexpected(batches.error());
  // An unknown id removes nothing here and still answers true.
  std::erase_if(**batches, [&](const ImportBatch& b) { return b.id == id; });
  return answer(true);
}

CommandResult clear_import_batches(CommandContext& context, const Args&) {
  if (auto cleared = clear_directory_state(context.state.directory); !cleared)
    return std::unexpected(cleared.error());
  return answer(true);
}

}  // namespace selvane::desktop
