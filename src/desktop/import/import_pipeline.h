#pragma once
// Importing workspace files into the neuron database: preparation under the workspace locks, then the
// files in chunks: the quadrics of a chunk's files computed in parallel on the task pool while the
// chunk before it is stored, one neuron after the other in request order, with "import-progress"
// events and the stop through the command's cancellation token. What is held at once is a few chunks and the
// files of the open commit, however many files the import has.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"
#include "desktop/state/directory_state.h"

namespace selvane::desktop {

struct ImportFilesRequest {
  std::vector<std::string> file_ids;
  std::map<std::string, ExtractedMetadata> metadata_overrides;
  ExtractedMetadata global_metadata;
};

// An object {fileIds, metadataOverrides?, globalMetadata?} or an array of one to three values.
std::expected<ImportFilesRequest, std::string> read_import_files_request(const nlohmann::json& value);
std::optional<std::string> check_import_files_request(const nlohmann::json& value);

// The import commits once the vertex and edge rows stored since the last commit reach this many, so a
// crash loses at most one batch of whole neurons. A lower figure (1: every file) serves the tests that
// kill an import.
inline constexpr std::uint64_t kDefaultImportCommitRows = 1'000'000;
void set_import_commit_rows(std::uint64_t rows);

// {request} -> ImportFilesResult.
CommandResult import_files(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
