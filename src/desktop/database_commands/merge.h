#pragma once
// Merging another database file (the source) into the open database (the target). Neurons are
// matched by name; a conflict is settled by the user's resolution for that name. A copied neuron
// brings every row stored under it (structures, vertices, edges, quadric rows, evolving quadrics
// whole and per path) under new ids, and each neuron is copied in one transaction, so a failed copy
// leaves nothing half-written and a "replace" whose copy fails keeps the target's neuron.
//
// The source is opened read-only, without the schema script or migrations: a merge never creates
// or changes its source. Merging the open database into itself is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"

namespace selvane::desktop {

enum class MergeResolution { KeepExisting, Replace, KeepBoth };

struct ConflictResolution {
  std::string neuron_name;
  MergeResolution resolution = MergeResolution::KeepExisting;
};

struct MergeRequest {
  std::string source_path;
  std::vector<ConflictResolution> resolutions;
};

struct MergeConflict {
  std::string neuron_name;
  std::int64_t source_id = 0;
  std::int64_t target_id = 0;
};

struct MergeScanResult {
  std::vector<MergeConflict> conflicts;
  std::uint64_t non_conflicting_count = 0;
};

struct MergeResult {
  bool success = true;
  std::uint64_t imported_count = 0;
  std::uint64_t replaced_count = 0;
  std::uint64_t skipped_count = 0;
  std::vector<std::string> errors;
};

void to_json(nlohmann::ordered_json& j, const MergeConflict& r);
void to_json(nlohmann::ordered_json& j, const MergeScanResult& r);
void to_json(nlohmann::ordered_json& j, const MergeResult& r);

// Reads a `MergeRequest` as an object or as an array in field order. Resolution values are the
// exact texts "keepExisting", "replace" and "keepBoth". The error is the inner argument text
// ("missing field `sourcePath`", "unknown variant `KeepBoth`, expected one of ...").
std::expected<MergeRequest, std::string> read_merge_request(const nlohmann::json& value);
// The command table's check of the `request` argument: the error of read_merge_request, or none.
std::optional<std::string> check_merge_request(const nlohmann::json& value);

// {sourcePath} -> MergeScanResult. Changes nothing in either file.
CommandResult merge_database_scan(CommandContext& context, const Args& args);
// {request: MergeRequest} -> MergeResult.
CommandResult merge_database_execute(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
