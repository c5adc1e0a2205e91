#pragma once
// Storing SWC reconstructions as neurons: the whole file as structure "full" and each SWC
// compartment as its own structure, each with vertices, edges, quadric rows and evolving-quadric
// rows. A file that fails anywhere leaves no row behind. The files of one run are committed in batches
// (one transaction holds several files; when one of them fails, the others are stored again), and the rows
// are written with statements prepared once per run, while the next files are read and laid out as
// rows on the task pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/database/connection.h"
#include "morphology/tree.h"

namespace selvane::desktop {

class CancellationToken;

struct ImportDirectoryResult {
  bool success = false;
  std::uint64_t imported_count = 0;
  std::uint64_t skipped_count = 0;
  std::vector<std::string> skipped;
  std::uint64_t failed_count = 0;
  std::vector<std::string> errors;
  std::optional<std::string> error;
  bool is_in_memory = false;
};
void to_json(nlohmann::ordered_json& j, const ImportDirectoryResult& r);

// The answer of a run that stopped before touching the database.
ImportDirectoryResult import_refused(std::string error);

// Stores one tree as a structure of the neuron, in one transaction of its own (a savepoint inside
// the caller's). Errors: "Failed to create {} structure: {}", "Failed to create {} vertices: {}",
// "Failed to create {} edges: {}", "Failed to store {} quadrics: {}", "Failed to compute node
// eigenvalues: {}", "Failed to compute edge eigenvalues: {}", "Failed to compute y_edge eigenvalues:
// {}", "Failed to compute persistent quadric: {}", "Failed to store {} persistent quadrics: {}".
std::expected<std::int64_t, std::string> store_compartment(sql::Connection& connection,
                                                           std::int64_t neuron_id,
                                                           const morphology::Dendrite& tree,
                                                           const std::string& structure_name,
                                                           const std::string& structure_type);

// The neuron name a file is stored under: its name without the extension, or "unknown" when that is not
// valid UTF-8.
std::string stored_neuron_name(const std::filesystem::path& path);

// True for an existing file (not a folder) whose extension is "swc" in any letter case.
bool is_swc_file_path(const std::filesystem::path& path);

// Why a path is not such a file ("no such file", "not a file", "not an SWC file (only .swc files are
// imported)"); nothing for one that is.
std::optional<std::string> swc_file_path_refusal(const std::filesystem::path& path);

// The per-file loop of both import commands, on a connection the caller holds. Checks the command's
// cancellation token before each file, also before each file stored again after a failed one. A Stop
// seen there ends the run as cancelled: what was stored before it stays, the files not reached are
// neither stored nor counted. A Stop that comes only once every file is done leaves the answer as
// it is. A full disk (or a failure after which SQLite ended the batch's transaction) stops storing:
// the files not stored get that cause, and errors and error end with "Import stopped: {cause}".
ImportDirectoryResult import_swc_files(sql::Connection& connection,
                                       const std::vector<std::filesystem::path>& files,
                                       const CancellationToken& cancellation);

}  // namespace selvane::desktop
