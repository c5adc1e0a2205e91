#pragma once
// The database commands that work on stored neurons as a whole: the listing the page's views share,
// duplicate names and their resolution, metadata edits, deletions, and re-pointing source paths at
// files that were moved. Each holds the database connection lock from get_connection until its
// answer is built. Deletion counts are the neuron rows actually deleted, never the number of ids
// given.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"

namespace selvane::desktop {

struct NeuronSummary {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> source_file;
  bool source_file_exists = false;
  std::optional<std::string> date_imported;
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
  std::optional<std::string> cell_type;
  std::optional<std::string> strain;
  std::optional<std::string> age;
  std::int64_t num_structures = 0;
  std::int64_t total_vertices = 0;
  std::int64_t total_edges = 0;
  // Vertices of the whole tree alone (the first whole-tree structure), 0 without one: the size of
  // the cell, where totalVertices counts the compartments' copies of the same samples again.
  std::int64_t whole_tree_vertices = 0;
  std::optional<std::string> metadata;  // the key is left out when absent
};

struct ListNeuronsResult {
  std::vector<NeuronSummary> neurons;
  std::int64_t total_structures = 0;
};

struct DuplicateNeuronInfo {
  std::int64_t id = 0;
  bool is_active = true;
  std::optional<std::string> date_imported;
  std::optional<std::string> source_file;
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
};

struct DuplicateGroup {
  std::string name;
  std::vector<DuplicateNeuronInfo> neurons;
};

struct DuplicateCheckResult {
  std::vector<DuplicateGroup> duplicate_groups;
  std::uint64_t total_duplicates = 0;
};

struct RelocateResult {
  bool success = false;
  std::uint64_t resolved_count = 0;  // already in place plus re-pointed
  std::uint64_t relocated_count = 0;  // re-pointed by this call
  std::uint64_t unresolved_count = 0;
  std::uint64_t total_count = 0;
  std::vector<std::string> unresolved_names;
  std::optional<std::string> error;
};

void to_json(nlohmann::ordered_json& j, const NeuronSummary& r);
void to_json(nlohmann::ordered_json& j, const ListNeuronsResult& r);
void to_json(nlohmann::ordered_json& j, const DuplicateNeuronInfo& r);
void to_json(nlohmann::ordered_json& j, const DuplicateGroup& r);
void to_json(nlohmann::ordered_json& j, const DuplicateCheckResult& r);
void to_json(nlohmann::ordered_json& j, const RelocateResult& r);

// Adds every SWC file (extension "swc" in any letter case) under `directory` to `index`, by file
// name, depth first in listing order; with `recursive`, subfolders (not links to folders) are walked
// where they are listed. A later file of the same name replaces the earlier path. Folders that
// cannot be listed and entries that cannot be read add nothing; nothing is reported.
void index_files_by_name(const std::filesystem::path& directory, bool recursive,
                         std::unordered_map<std::string, std::filesystem::path>& index);

// {databasePath (optional)} -> ListNeuronsResult. `databasePath`: the database the calling page
// shows; the call fails, reading nothing, unless it is the open one, so that a page's read never
// opens (or makes) the default database file once the database it shows was closed. The refusal
// says that nothing was read.
CommandResult list_neurons_db(CommandContext& context, const Args& args);
CommandResult check_duplicate_neurons(CommandContext& context, const Args& args);
// {keepNeuronIds, deleteNeuronIds} -> the number of neurons deleted.
CommandResult resolve_duplicate_neurons(CommandContext& context, const Args& args);
// {neuronId, metadata: object of text-or-null} -> true. An absent "species" or "brain_region"
// entry leaves that column as it is.
CommandResult update_neuron_metadata(CommandContext& context, const Args& args);
CommandResult delete_neuron_from_db(CommandContext& context, const Args& args);
// {neuronIds} -> the number of neurons deleted, in one transaction; 0 after a cancellation.
CommandResult bulk_delete_neurons_from_db(CommandContext& context, const Args& args);
// {newBaseDirectory, recursive (default true)} -> RelocateResult.
CommandResult relocate_source_files(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
