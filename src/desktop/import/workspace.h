#pragma once
// The workspace of files read from disk (DirectoryState) as the page sees it: the JSON forms of its
// records, the reading of ExtractedMetadata, random identifiers, the clearing of all four parts, and
// the command that requests a stop of the running long operations.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/command.h"
#include "desktop/state/directory_state.h"

namespace selvane::desktop {

// A random version-4 UUID: 36 lower-case characters, groups 8-4-4-4-12 joined by "-".
std::string new_uuid_v4();

// `parseError`, `vertexCount` and `edgeCount` always written (null when absent); `batchId` only when
// present.
void to_json(nlohmann::ordered_json& j, const LoadedFile& file);
void to_json(nlohmann::ordered_json& j, const ImportBatch& batch);
// The six texts always written (null when absent), then `extra` as an object of strings.
void to_json(nlohmann::ordered_json& j, const ExtractedMetadata& metadata);

// An object (keys species, brainRegion, cellType, strain, age, filename, extra; other keys ignored)
// or an array of six or seven values in that order. The error is the reader's inner text, such as
// "invalid type: integer `5`, expected a string".
std::expected<ExtractedMetadata, std::string> read_extracted_metadata(const nlohmann::json& value);
// The argument check of the command table.
std::optional<std::string> check_extracted_metadata(const nlohmann::json& value);

// Empties all four parts under their four locks (files, root, dendrites, batches); changes nothing
// when a lock is broken ("poisoned lock: another task failed inside").
std::expected<void, std::string> clear_directory_state(DirectoryState& state);

// The file name of a path without its extension (the text before the last "." that is not the name's
// first character), as text; "unknown" when the path has no file name.
std::string file_stem_text(const std::filesystem::path& path);

// `path` with `root` taken off its front, as text (components joined by "/"); the bare file name when
// the path does not lie below the root. Both are compared as written, not resolved.
std::string relative_path_text(const std::filesystem::path& path, const std::filesystem::path& root);

// The last component of a directory path as text ("a/b/" gives "b"); the whole text when there is
// none (such as "/").
std::string directory_name_text(const std::string& directory);

// After a reconstruction file was rewritten in place (a vertex moved and saved): every parsed
// workspace entry of that file (compared as the same file on disk, whatever the path's spelling) takes
// the file's samples and counts as they now are, so that an import stores the file as it is and not
// as it was when its folder was added. Reads the file only when an entry names it. An entry whose file
// no longer parses keeps what it had; the error says so.
std::expected<void, std::string> refresh_workspace_file(DirectoryState& state,
                                                        const std::filesystem::path& path);

// {} -> true. Stops every call handed over before it (long operations see it at their next check),
// none handed over later; never waits and never fails.
CommandResult cancel_operation(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
