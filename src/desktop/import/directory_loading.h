#pragma once
// Loading one folder of SWC files into the workspace: the walk, the parallel parse (each file's
// samples kept in walk order, its tree built to check it and let go), "load-progress" events, and
// the stop through the command's cancellation token.
// The batch commands (batches.h) use the same walk and per-file step.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/command.h"
#include "desktop/state/cancellation_state.h"
#include "desktop/state/directory_state.h"

namespace selvane::desktop {

// One SWC file found by the walk.
struct WalkEntry {
  std::filesystem::path path;  // the walked folder joined with the entry names
  std::string relative_path;   // the path below the walk's root, as text
};

// The SWC files of `directory` (links followed, each folder entered once), sorted by relative path
// with letter case aside (byte order breaks ties). A folder that cannot be read yields nothing; when
// `listing_error` is given it then receives why ("Failed to read directory: Permission denied"), so
// that a caller can tell an unreadable folder from one without SWC files.
std::vector<WalkEntry> collect_swc_entries(const std::filesystem::path& directory, bool recursive,
                                           std::string* listing_error = nullptr);

// The relative paths of the ASC files (extension "asc" in any letter case) of `directory`, in the
// same order: files a folder holds that the import cannot take.
std::vector<std::string> collect_asc_files(const std::filesystem::path& directory, bool recursive);

// What the workers of one parallel parse share. With `progress_events` each finished file is reported
// as "load-progress" with phase "parsing".
struct ParseContext {
  std::atomic<bool> stop_seen{false};
  const CancellationToken& cancellation;
  std::atomic<std::uint64_t> progress{0};
  std::uint64_t total = 0;
  EventSink* events = nullptr;  // none: no events
};

// The outcome of one file: its record and, when it parsed (its tree could be built), its samples.
struct ParsedEntry {
  LoadedFile file;
  std::shared_ptr<const ParsedSamples> samples;
};

// Reads and builds every entry on the data-parallel pool, one slot per entry in entry order. An entry
// started after a stop was seen is skipped and leaves its slot empty.
std::vector<std::optional<ParsedEntry>> parse_swc_entries(const std::vector<WalkEntry>& entries,
                                                          ParseContext& context);

// Tests only: runs on the worker right after each file is read, before it is counted. Lets a test hold
// one file while it requests a stop. Set it only while no load runs; an empty function removes it.
void set_file_read_hook(std::function<void(const LoadedFile&)> hook);

// {directoryPath, recursive?} -> LoadDirectoryResult.
CommandResult load_directory(CommandContext& context, const Args& args);
// {} -> true; empties the whole workspace.
CommandResult unload_directory(CommandContext& context, const Args& args);
// {} -> [LoadedFile].
CommandResult get_loaded_files(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
