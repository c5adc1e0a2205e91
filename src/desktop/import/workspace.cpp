/*
 * Converts workspace records to and from JSON, derives display text from paths, and changes the
 * directory state. DirectoryState keeps files, root, samples and batches behind separate locks.
 * clear_directory_state takes all four in order: files, root, samples, batches.
 * refresh_workspace_file takes files and then samples. It re-parses one changed file and updates
 * every parsed entry that is the same file on disk, found by device and inode.
 * read_extracted_metadata accepts the metadata either as an object with camel-case keys or as a
 * positional array.
 */
#include "desktop/import/workspace.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <unordered_set>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/database/database_files.h"
#include "desktop/json_values.h"
#include "morphology/swc.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// uuid_unparse_lower writes 36 characters plus a terminator, hence the 37-byte buffer. The string
// is built from 36 characters to leave the terminator out.
std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

// Every named field is always present, written as null when unset, and extra is always an object.
// The keys match those read_extracted_metadata expects.
void to_json(ordered_json& j, const ExtractedMetadata& m) {
  j = ordered_json::object();
  j["species"] = or_null(m.species);
  j["brainRegion"] = or_null(m.brain_region);
  j["cellType"] = or_null(m.cell_type);
  j["strain"] = or_null(m.strain);
  j["age"] = or_null(m.age);
  j["filename"] = or_null(m.filename);
  ordered_json extra = ordered_json::object();
  for (const auto& [key, value] : m.extra) extra[key] = value;
  j["extra"] = std::move(extra);
}

void to_json(ordered_json& j, const LoadedFile& f) {
  j = ordered_json::object();
  j["id"] = f.id;
  j["path"] = f.path;
  j["relativePath"] = f.relative_path;
  j["name"] = f.name;
  j["parsed"] = f.parsed;
  j["parseError"] = or_null(f.parse_error);
  j["vertexCount"] = or_null(f.vertex_count);
  j["edgeCount"] = or_null(f.edge_count);
  // batchId is omitted when unset, unlike the other optional fields, which are written as null.
  if (f.batch_id) j["batchId"] = *f.batch_id;
}

void to_json(ordered_json& j, const ImportBatch& b) {
  j = ordered_json::object();
  j["id"] = b.id;
  j["directoryPath"] = b.directory_path;
  j["name"] = b.name;
  j["recursive"] = b.recursive;
  j["fileCount"] = b.file_count;
  j["parsedCount"] = b.parsed_count;
  j["defaultMetadata"] = b.default_metadata;
}

namespace {

using ReadError = std::unexpected<std::string>;

// A JSON null reads as an unset field. Anything else must be a string.
std::expected<std::optional<std::string>, std::string> optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::optional<std::string>(value.get<std::string>());
}

// Every value must be a string. The first non-string value ends the read with its error.
std::expected<std::map<std::string, std::string>, std::string> text_map(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, std::string> map;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return invalid_type(item, "a string");
    map[key] = item.get<std::string>();
  }
  return map;
}

}  // namespace

// Object form: a missing key leaves its field unset, and extra is optional. Array form: the six
// fields come in kKeys order, followed by an optional seventh element holding extra. Any other
// JSON kind is rejected.
std::expected<ExtractedMetadata, std::string> read_extracted_metadata(const json& value) {
  static constexpr const char* kKeys[6] = {"species", "brainRegion", "cellType", "strain", "age", "filename"};
  ExtractedMetadata m;
  // These pointers follow the same order as kKeys, so one index addresses both the key and its
  // field.
  std::optional<std::string>* fields[6] = {&m.species, &m.brain_region, &m.cell_type,
                                           &m.strain,  &m.age,          &m.filename};
  if (value.is_object()) {
    for (int k = 0; k < 6; ++k) {
      auto it = value.find(kKeys[k]);
      if (it == value.end()) continue;
      auto text = optional_text(*it);
      if (!text) return ReadError(text.error());
      *fields[k] = std::move(*text);
    }
    if (auto it = value.find("extra"); it != value.end()) {
      auto extra = text_map(*it);
      if (!extra) return ReadError(extra.error());
      m.extra = std::move(*extra);
    }
    return m;
  }
  if (value.is_array()) {
    // Six or seven elements are accepted; only with seven is extra read.
    if (value.size() < 6 || value.size() > 7) {
      return ReadError(
          fmt::format("invalid length {}, expected struct ExtractedMetadata with 7 elements", value.size()));
    }
    for (std::size_t k = 0; k < 6; ++k) {
      auto text = optional_text(value[k]);
      if (!text) return ReadError(text.error());
      *fields[k] = std::move(*text);
    }
    if (value.size() == 7) {
      auto extra = text_map(value[6]);
      if (!extra) return ReadError(extra.error());
      m.extra = std::move(*extra);
    }
    return m;
  }
  return invalid_type(value, "struct ExtractedMetadata");
}

std::optional<std::string> check_extracted_metadata(const json& value) {
  auto read = read_extracted_metadata(value);
  if (!read) return read.error();
  return std::nullopt;
}

// All four locks are taken before anything is cleared. A lock error therefore returns with nothing
// changed.
std::expected<void, std::string> clear_directory_state(DirectoryState& state) {
  auto files = state.files.lock();
  if (!files) return std::unexpected(files.error());
  auto root = state.root.lock();
  if (!root) return std::unexpected(root.error());
  auto samples = state.samples.lock();
  if (!samples) return std::unexpected(samples.error());
  auto batches = state.batches.lock();
  if (!batches) return std::unexpected(batches.error());
  (*files)->clear();
  **root = std::nullopt;
  (*samples)->clear();
  (*batches)->clear();
  // The guards end in reverse order: batches, samples, root, files.
  return {};
}

// "a.swc" becomes "a", and "a.b.swc" becomes "a.b", since only the last extension is cut.
// ".hidden" keeps its whole name because the dot is at position 0. An empty name, ".", or ".."
// gives "unknown".
std::string file_stem_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "unknown";
  const std::string& text = name.native();
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return path_text(name);
  return path_text(fs::path(text.substr(0, dot)));
}

// The comparison is bytewise, not by path components. With root "/data", "/data/x/a.swc" gives
// "x/a.swc". "/database/a.swc" shares the prefix but its rest lacks a leading "/", so it gives
// "a.swc". A path equal to the root, or outside it, also gives its file name.
std::string relative_path_text(const fs::path& path, const fs::path& root) {
  const std::string& full = path.native();
  const std::string& prefix = root.native();
  if (!prefix.empty() && full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0) {
    std::string rest = full.substr(prefix.size());
    if (prefix.back() != '/') {
      if (rest.front() != '/') return path_text(path.filename());
      rest.erase(0, 1);
    }
    if (!rest.empty()) return path_text(fs::path(rest));
  }
  return path_text(path.filename());
}

std::string directory_name_text(const std::string& directory) {
  // The last named component: a trailing "/" or "." does not end the name, "..", or a bare root, has
  // none.
  std::string last;
  // "/a/b/" yields the parts "/", "a", "b" and "", so the result is "b". "/a/.." ends on "..", and
  // "/" has no named part; in both cases the input is returned unchanged.
  for (const fs::path& part : fs::path(directory)) {
    const std::string& text = part.native();
    if (text.empty() || text == "." || text == "/") continue;
    last = text;
  }
  if (last.empty() || last == "..") return directory;
  return path_text(fs::path(last));
}

namespace {

// The file's identity on disk; none when it cannot be looked up. Only stat(): the database file's
// locks forbid opening files the process may hold.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

// Returns success without changes when the path cannot be stat'd or no parsed entry is the same
// file. Comparing device and inode lets entries reached through different paths or links all
// match. Parsing and building happen while no lock is held. A failure there returns its error and
// leaves every entry as it was.
std::expected<void, std::string> refresh_workspace_file(DirectoryState& state, const fs::path& path) {
  const auto target = file_identity(path);
  if (!target) return {};
  std::vector<std::pair<std::string, fs::path>> parsed;
  {
    auto files = state.files.lock();
    if (!files) return std::unexpected(files.error());
    for (const LoadedFile& f : **files) {
      // Only the id and native path are copied, and the lock is released at the end of this block.
      if (f.parsed) parsed.emplace_back(f.id, f.native_path);
    }
  }
  // The look-ups run without the lock: a folder may hold thousands of files.
  std::unordered_set<std::string> ids;
  for (const auto& [id, native] : parsed) {
    if (file_identity(native) == target) ids.insert(id);
  }
  if (ids.empty()) return {};

  auto samples = morphology::parse_swc_file(path);
  if (!samples) return std::unexpected(samples.error().display());
  auto tree = morphology::build_dendrite(*samples);
  if (!tree) return std::unexpected(tree.error().display());
  // One shared, immutable copy of the samples is given to every matching entry.
  const auto kept = std::make_shared<const ParsedSamples>(std::move(*samples));

  // Files, then samples, as every holder of both takes them. An entry removed meanwhile is not
  // brought back.
  auto files = state.files.lock();
  if (!files) return std::unexpected(files.error());
  auto trees = state.samples.lock();
  if (!trees) return std::unexpected(trees.error());
  for (LoadedFile& f : **files) {
    if (!ids.contains(f.id)) continue;
    auto held = (*trees)->find(f.id);
    // An entry without held samples is skipped, so its counts stay unchanged too.
    if (held == (*trees)->end()) continue;
    held->second = kept;
    f.vertex_count = tree->vertices.size();
    f.edge_count = tree->edges.size();
  }
  return {};
}

// Only sets the shared cancellation request, and answers true whether or not any operation was
// running.
CommandResult cancel_operation(CommandContext& context, const Args&) {
  context.state.cancellation.request();
  return answer(true);
}

}  // namespace selvane::desktop
