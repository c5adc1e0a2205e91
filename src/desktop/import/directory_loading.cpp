/*
 * Loads one folder of SWC files into the workspace's directory state. load_directory clears that
 * state, records the new root, then lists the files through collect_swc_entries. It parses them on
 * the parallel pool through parse_swc_entries and parse_entry. Last, it stores the file records
 * and, keyed by file id, the samples of each file that parsed, taking the two locks one after the
 * other. The workers share one ParseContext: a sticky stop flag and a progress counter that feeds
 * the "load-progress" events.
 */
#include "desktop/import/directory_loading.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <tbb/parallel_for.h>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/database_files.h"
#include "desktop/import/workspace.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// The hook lives in a function-local static; set_file_read_hook replaces it, and the workers read
// it with no lock of their own.
std::function<void(const LoadedFile&)>& file_read_hook() {
  static std::function<void(const LoadedFile&)> hook;
  return hook;
}

struct LoadProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  const char* phase = "";
  std::string current_file;
};

// Dumping with error_handler_t::replace turns bytes that are not valid UTF-8, such as those in a
// file name, into replacement characters instead of throwing.
void emit_load_progress(EventSink* events, const LoadProgress& p) {
  if (events == nullptr) return;
  ordered_json j = ordered_json::object();
  j["current"] = p.current;
  j["total"] = p.total;
  j["phase"] = p.phase;
  j["currentFile"] = p.current_file;
  try {
    events->emit("load-progress", j.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  } catch (...) {
    // A progress event that cannot be sent does not change the load.
  }
}

std::optional<ParsedEntry> parse_entry(const WalkEntry& entry, ParseContext& context) {
  // stop_seen is sticky: once one worker sees the token, every entry that starts later returns an
  // empty slot.
  if (context.stop_seen.load(std::memory_order_relaxed) || context.cancellation.requested()) {
    context.stop_seen.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  ParsedEntry out;
  LoadedFile& file = out.file;
  // Each load draws a fresh id, so a file loaded twice gets two ids; load_directory keys the kept
  // samples by this id.
  file.id = new_uuid_v4();
  file.name = file_stem_text(entry.path);
  file.native_path = entry.path;
  file.path = path_text(entry.path);
  file.relative_path = entry.relative_path;
  // The tree is built as a load always did, for its checks and counts, and dropped at once.
  auto samples = m::parse_swc_file(entry.path);
  if (!samples) {
    file.parse_error = samples.error().display();
  } else if (auto tree = m::build_dendrite(*samples); !tree) {
    file.parse_error = tree.error().display();
  } else {
    file.parsed = true;
    file.vertex_count = tree->vertices.size();
    file.edge_count = tree->edges.size();
    out.samples = std::make_shared<const ParsedSamples>(std::move(*samples));
  }
  if (const auto& hook = file_read_hook()) hook(file);
  // fetch_add answers the old value, so adding one gives this file's place in finishing order: the
  // third file to finish reports 3, whichever entry it is.
  const std::uint64_t current = context.progress.fetch_add(1, std::memory_order_relaxed) + 1;
  emit_load_progress(context.events, {current, context.total, "parsing", file.name});
  return out;
}

ordered_json load_result(bool success, const std::optional<std::string>& root, const std::vector<LoadedFile>& files,
                         std::uint64_t parsed, std::optional<std::string> error) {
  ordered_json j = ordered_json::object();
  j["success"] = success;
  j["rootPath"] = root ? ordered_json(*root) : ordered_json(nullptr);
  j["files"] = files;
  j["totalCount"] = files.size();
  j["parsedCount"] = parsed;
  // Entries skipped after a stop are not in `files`, so they count neither as parsed nor as
  // errors.
  j["errorCount"] = files.size() - parsed;
  j["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  return j;
}

}  // namespace

void set_file_read_hook(std::function<void(const LoadedFile&)> hook) { file_read_hook() = std::move(hook); }

namespace {

// Letter case aside first, so that "axon.swc" stands beside "Axon2.swc"; byte order breaks ties.
bool name_order(const std::string& a, const std::string& b) {
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  const bool less = std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) < lower(y); });
  const bool greater = std::lexicographical_compare(
      b.begin(), b.end(), a.begin(), a.end(), [&](char x, char y) { return lower(x) < lower(y); });
  // Case-insensitive order first. "Axon" and "axon" tie on it, so byte order puts "Axon" first.
  // For "axon.swc" and "Axon2.swc", '.' sorts before '2'.
  return less || (!greater && a < b);
}

bool has_asc_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".asc";
}

}  // namespace

std::vector<WalkEntry> collect_swc_entries(const fs::path& directory, bool recursive,
                                           std::string* listing_error) {
  std::vector<fs::path> found;
  if (auto listed = m::collect_swc_files(directory, recursive, found); !listed && listing_error != nullptr) {
    *listing_error = listed.error();
  }
  std::vector<WalkEntry> entries;
  entries.reserve(found.size());
  for (fs::path& path : found) {
    std::string relative = relative_path_text(path, directory);
    entries.push_back({std::move(path), std::move(relative)});
  }
  // The listing order of a folder is the file system's whim; people look for files by name.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const WalkEntry& a, const WalkEntry& b) { return name_order(a.relative_path, b.relative_path); });
  return entries;
}

std::vector<std::string> collect_asc_files(const fs::path& directory, bool recursive) {
  std::vector<std::string> out;
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;
  const auto take = [&](const fs::directory_entry& entry) {
    std::error_code probe;
    if (entry.is_regular_file(probe) && has_asc_extension(entry.path())) {
      out.push_back(relative_path_text(entry.path(), directory));
    }
  };
  if (recursive) {
    // An error from opening or advancing the iterator ends the walk at once and keeps the names
    // already taken.
    for (fs::recursive_directory_iterator it(directory, options, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  } else {
    for (fs::directory_iterator it(directory, options, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  }
  std::sort(out.begin(), out.end(), name_order);
  return out;
}

std::vector<std::optional<ParsedEntry>> parse_swc_entries(const std::vector<WalkEntry>& entries,
                                                          ParseContext& context) {
  // Each worker writes only its own index, so the slots keep entry order whatever order the files
  // finish in.
  std::vector<std::optional<ParsedEntry>> slots(entries.size());
  tbb::parallel_for(std::size_t{0}, entries.size(),
                    [&](std::size_t i) { slots[i] = parse_entry(entries[i], context); });
  return slots;
}

CommandResult load_directory(CommandContext& context, const Args& args) {
  const CancellationToken& cancellation = context.cancellation;
  DirectoryState& workspace = context.state.directory;
  const std::string directory = args.text("directoryPath");
  const bool recursive = args.opt_boolean("recursive").value_or(false);

  std::error_code ec;
  // The error_code overload does not throw; a path whose status cannot be read counts as missing.
  if (!fs::exists(fs::status(fs::path(directory), ec))) {
    return answer(load_result(false, std::nullopt, {}, 0, "Directory does not exist"));
  }
  // The state is cleared and the root set before the listing, so a folder that fails below leaves
  // an empty workspace under the new root.
  if (auto cleared = clear_directory_state(workspace); !cleared) return std::unexpected(cleared.error());
  {
    auto root = workspace.root.lock();
    if (!root) return std::unexpected(root.error());
    **root = directory;
  }
  EventSink* events = context.events.get();
  emit_load_progress(events, {0, 0, "scanning", ""});

  std::string unreadable;
  const std::vector<WalkEntry> entries = collect_swc_entries(fs::path(directory), recursive, &unreadable);
  // A folder that cannot be listed is not an empty one (a path naming a file holds no SWC files).
  if (!unreadable.empty() && fs::is_directory(fs::path(directory), ec)) {
    return answer(load_result(false, directory, {}, 0, unreadable));
  }
  if (entries.empty()) return answer(load_result(false, directory, {}, 0, "No SWC files found"));

  ParseContext parse{.cancellation = cancellation, .total = entries.size(), .events = events};
  auto slots = parse_swc_entries(entries, parse);
  // The token is read once more after the pool returns, so a Stop that arrives after the last file
  // still marks the load cancelled.
  const bool cancelled = cancellation.requested();
  emit_load_progress(events, {entries.size(), entries.size(), cancelled ? "cancelled" : "complete", ""});

  std::vector<LoadedFile> files;
  files.reserve(slots.size());
  std::unordered_map<std::string, std::shared_ptr<const ParsedSamples>> kept;
  kept.reserve(slots.size());
  std::uint64_t parsed = 0;
  for (auto& slot : slots) {
    // An empty slot is a file skipped after a stop; it is dropped from the workspace and from the
    // answer.
    if (!slot) continue;
    if (slot->samples) {
      ++parsed;
      kept.emplace(slot->file.id, std::move(slot->samples));
    }
    files.push_back(std::move(slot->file));
  }
  {
    // The records are copied because `files` still builds the answer; the samples are moved, and
    // neither lock is held with the other.
    auto guard = workspace.files.lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = files;
  }
  {
    auto guard = workspace.samples.lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = std::move(kept);
  }
  // A cancelled load answers success false, yet the files parsed before the stop stay in the
  // workspace and are listed.
  return answer(load_result(!cancelled, directory, files, parsed,
                            cancelled ? std::optional<std::string>("Operation cancelled") : std::nullopt));
}

CommandResult unload_directory(CommandContext& context, const Args&) {
  if (auto cleared = clear_directory_state(context.state.directory); !cleared)
    return std::unexpected(cleared.error());
  return answer(true);
}

CommandResult get_loaded_files(CommandContext& context, const Args&) {
  std::vector<LoadedFile> files;
  {
    auto guard = context.state.directory.files.lock();
    if (!guard) return std::unexpected(guard.error());
    // The records are copied under the lock and serialized after the guard is released.
    files = **guard;
  }
  return answer(ordered_json(files));
}

}  // namespace selvane::desktop
