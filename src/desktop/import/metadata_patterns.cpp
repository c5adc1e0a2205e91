/*
 * Reads metadata patterns from JSON and matches them against workspace file paths to preview what
 * each file would capture. segments splits a pattern and a path at "_" and "/". match_pattern
 * requires the same separators in the same order, compares literal segments after trimming ".swc",
 * and hands placeholder segments to store_capture. preview_metadata reads the patterns and orders
 * them by priority. Then, for each file under the workspace files lock, it keeps the captures of
 * the first pattern that matches.
 */
#include "desktop/import/metadata_patterns.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/import/workspace.h"

namespace selvane::desktop {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using ReadError = std::unexpected<std::string>;

// An object record is looked up by key and the position is ignored. Any other record must have
// exactly four elements and is indexed by position, so both {"id": ...} and ["id", "name",
// "pattern", 3] are read. Only objects and arrays reach here, because read_metadata_pattern checks
// that first.
std::expected<const json*, std::string> field(const json& record, const char* key, std::size_t position) {
  if (record.is_object()) {
    auto it = record.find(key);
    if (it == record.end()) return ReadError(fmt::format("missing field `{}`", key));
    return &*it;
  }
  if (record.size() != 4) {
    return ReadError(
        fmt::format("invalid length {}, expected struct MetadataPattern with 4 elements", record.size()));
  }
  return &record[position];
}

// Fails with field's error, or with invalid_type's error when the value is not a JSON string;
// numbers and other kinds are not converted to text.
std::expected<std::string, std::string> text_field(const json& record, const char* key, std::size_t position) {
  auto value = field(record, key, position);
  if (!value) return ReadError(value.error());
  if (!(*value)->is_string()) return invalid_type(**value, "a string");
  return (*value)->get<std::string>();
}

// Segments split at every "_" and "/"; empty segments count. In a pattern a separator inside braces
// belongs to the placeholder's key, so "{brain_region}" stays one segment. `separators` receives the
// character that ended each segment but the last.
std::vector<std::string_view> segments(std::string_view text, bool keys_in_braces, std::string& separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_braces = false;
  // Brace depth is tracked only for patterns, so "{a_b}_c" gives segments "{a_b}" and "c" with
  // separators "_". In a path, "{" has no effect and every "_" splits.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (keys_in_braces && text[i] == '{') in_braces = true;
    if (keys_in_braces && text[i] == '}') in_braces = false;
    if (!in_braces && (text[i] == '_' || text[i] == '/')) {
      out.push_back(text.substr(start, i - start));
      separators.push_back(text[i]);
      start = i + 1;
    }
  }
  // The rest after the last separator is always pushed, so n separators give n+1 segments, and an
  // empty text gives one empty segment.
  out.push_back(text.substr(start));
  return out;
}

// Known keys go to their named fields. "*" is dropped, which lets a pattern skip a segment. Any
// other key lands in extra. A later capture with the same key overwrites an earlier one.
void store_capture(ExtractedMetadata& m, std::string_view key, std::string_view value) {
  std::string text(value);
  if (key == "species") {
    m.species = std::move(text);
  } else if (key == "brain_region") {
    m.brain_region = std::move(text);
  } else if (key == "cell_type") {
    m.cell_type = std::move(text);
  } else if (key == "strain") {
    m.strain = std::move(text);
  } else if (key == "age") {
    m.age = std::move(text);
  } else if (key == "filename") {
    m.filename = std::move(text);
  } else if (key != "*") {
    m.extra[std::string(key)] = std::move(text);
  }
}

}  // namespace

// Fields are read in the order id, name, pattern, priority, and the first failure is returned.
// Priority must pass check_kind for I32 before it is read as a 64-bit integer and narrowed.
std::expected<MetadataPattern, std::string> read_metadata_pattern(const json& value) {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, "struct MetadataPattern");
  MetadataPattern p;
  auto id = text_field(value, "id", 0);
  if (!id) return ReadError(id.error());
  p.id = std::move(*id);
  auto name = text_field(value, "name", 1);
  if (!name) return ReadError(name.error());
  p.name = std::move(*name);
  auto pattern = text_field(value, "pattern", 2);
  if (!pattern) return ReadError(pattern.error());
  p.pattern = std::move(*pattern);
  auto priority = field(value, "priority", 3);
  if (!priority) return ReadError(priority.error());
  if (auto error = check_kind(**priority, ArgKind::I32)) return ReadError(*error);
  p.priority = static_cast<std::int32_t>((*priority)->get<std::int64_t>());
  return p;
}

// Validation only: the read pattern is discarded, and just the error text, if any, is returned.
std::optional<std::string> check_metadata_pattern(const json& value) {
  auto read = read_metadata_pattern(value);
  if (!read) return read.error();
  return std::nullopt;
}

std::string_view trim_swc_suffix(std::string_view text) {
  while (text.ends_with(".swc")) text.remove_suffix(4);
  return text;
}

std::optional<ExtractedMetadata> match_pattern(std::string_view pattern, std::string_view relative_path) {
  std::string pattern_separators;
  std::string path_separators;
  const auto pattern_segments = segments(pattern, true, pattern_separators);
  const auto path_segments = segments(relative_path, false, path_separators);
  // The whole name must match: a folder step "/" of the pattern is no "_" inside a file name, or
  // "a_b_c.swc" would read as species a, region b.
  if (pattern_separators != path_separators) return std::nullopt;
  ExtractedMetadata captured;
  // Equal separator strings imply equal segment counts, so path_segments[i] is always in range.
  // For example, "{species}_{brain_region}_{filename}.swc" on "mouse_ca1_n3.swc" gives species
  // "mouse", brain_region "ca1" and filename "n3".
  for (std::size_t i = 0; i < pattern_segments.size(); ++i) {
    // Trimming the pattern turns "{filename}.swc" into "{filename}", so it is recognised as a
    // placeholder. Trimming the path keeps ".swc" out of the captured value.
    const std::string_view p = trim_swc_suffix(pattern_segments[i]);
    const std::string_view s = trim_swc_suffix(path_segments[i]);
    // A placeholder needs both braces. "{}" captures under an empty key, which store_capture puts
    // into extra.
    if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
      store_capture(captured, p.substr(1, p.size() - 2), s);
    } else if (p != s) {
      return std::nullopt;
    }
  }
  return captured;
}

CommandResult preview_metadata(CommandContext& context, const Args& args) {
  std::vector<MetadataPattern> patterns;
  for (const json& item : args.json("patterns")) patterns.push_back(*read_metadata_pattern(item));
  // stable_sort keeps the listed order among equal priorities, so the earlier pattern wins a tie.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const MetadataPattern& a, const MetadataPattern& b) { return a.priority < b.priority; });

  auto files = context.state.directory.files.lock();
  if (!files) return std::unexpected(files.error());
  ordered_json previews = ordered_json::array();
  for (const LoadedFile& file : **files) {
    ExtractedMetadata metadata;
    const MetadataPattern* matched = nullptr;
    for (const MetadataPattern& p : patterns) {
      if (auto captured = match_pattern(p.pattern, file.relative_path)) {
        metadata = std::move(*captured);
        matched = &p;
        break;
      }
    }
    // filename is always overwritten with the file's name after matching, replacing any {filename}
    // capture. It is set even when no pattern matched.
    metadata.filename = file.name;
    ordered_json preview = ordered_json::object();
    preview["fileId"] = file.id;
    preview["filePath"] = file.relative_path;
    // matchedPattern holds the winning pattern's name, or null when none matched. In that case
    // metadata carries only the filename.
    preview["matchedPattern"] = matched != nullptr ? ordered_json(matched->name) : ordered_json(nullptr);
    preview["metadata"] = metadata;
    previews.push_back(std::move(preview));
  }
  return answer(std::move(previews));
}

}  // namespace selvane::desktop
