#pragma once
// The workspace: reconstruction files read from disk but not stored in the database, the import
// batches that brought them, the root of the last directory load and the samples of every file that
// parsed. Four parts, four locks; no lock covers two parts. Where several are held they are taken in
// the order files, root, samples, batches (after the database connection lock).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/state/locked.h"
#include "morphology/tree.h"

namespace selvane::desktop {

// Descriptive metadata of one file or batch; `extra` holds keys without a field of their own.
struct ExtractedMetadata {
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
  std::optional<std::string> cell_type;
  std::optional<std::string> strain;
  std::optional<std::string> age;
  std::optional<std::string> filename;
  std::map<std::string, std::string> extra;
};

// One file known to the workspace. `id` is a random version-4 UUID. `path` is the text the page
// sees (bytes that are not UTF-8 shown as U+FFFD); `native_path` is the path itself, through which the
// file is opened again.
struct LoadedFile {
  std::string id;
  std::filesystem::path native_path;
  std::string path;
  std::string relative_path;
  std::string name;  // file name without its extension
  bool parsed = false;
  std::optional<std::string> parse_error;  // set when not parsed
  std::optional<std::uint64_t> vertex_count;
  std::optional<std::uint64_t> edge_count;
  std::optional<std::string> batch_id;  // none for files of a directory load
};

// One directory queued for import.
struct ImportBatch {
  std::string id;
  std::string directory_path;
  std::string name;
  bool recursive = false;
  std::uint64_t file_count = 0;
  std::uint64_t parsed_count = 0;
  ExtractedMetadata default_metadata;
};

// The samples of a file that parsed, as read. The workspace keeps these, not the file's tree: a built
// tree (quadrics, children, path distances) takes about twelve times their memory, and only an import
// needs it, which builds it again from them (the same tree: building is deterministic).
using ParsedSamples = std::vector<morphology::SwcSample>;

struct DirectoryState {
  Locked<std::vector<LoadedFile>> files;
  Locked<std::optional<std::string>> root;
  // By file id. Samples are never changed once read, so a reader (the import) takes a reference and
  // lets go of the lock at once, whatever becomes of the workspace meanwhile.
  Locked<std::unordered_map<std::string, std::shared_ptr<const ParsedSamples>>> samples;
  Locked<std::vector<ImportBatch>> batches;
};

}  // namespace selvane::desktop
