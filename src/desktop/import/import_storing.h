#pragma once
// Storing one prepared file of an import as a neuron: the neuron row, the whole tree as structure
// "full" and each computed compartment, each with vertices (new random ids), edges, three structure
// quadric rows and its evolving-quadric rows. The caller opens a transaction and sees that a file that
// fails anywhere leaves no row behind (the batch rolled back and its other files stored again), so that
// it can be imported again.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <map>
#include <vector>

#include "analysis/evolving_quadric.h"
#include "desktop/database/connection.h"
#include "desktop/database/structure_rows.h"
#include "desktop/database/structure_writer.h"
#include "desktop/state/directory_state.h"
#include "morphology/quadric.h"
#include "morphology/tree.h"

namespace selvane::desktop {

// One requested file after preparation. Its tree is built from the workspace's samples (which are
// never changed) while the job is worked on, so the workspace locks are free by then.
struct ImportJob {
  LoadedFile file;
  std::string requested_id;
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
  std::optional<std::string> cell_type;
  std::optional<std::string> strain;
  std::optional<std::string> age;
  // Extra values (notes and custom fields) carried into the metadata text beside the three keys.
  std::map<std::string, std::string> extra;
  // The stored inactive neuron of the same name, replaced along with the file's rows (kept when it fails).
  std::optional<std::int64_t> inactive_namesake;
};

// Eigenvalues (largest first) of the node, edge complement and edge direction quadric sums.
using SumEigenvalues = std::array<morphology::Eigenvalues, 3>;

// The vertex ids drawn for one structure: 36 characters per vertex, in vertex-list order.
// Each is a random version-4 id; they ascend along the order in which the vertex rows are written.
struct DrawnIds {
  std::string text;
  std::string_view at(std::size_t i) const { return std::string_view(text).substr(36 * i, 36); }
};

// One structure of a file laid out as the rows it is stored as, on the task pool, so that the tree
// itself can go before the file is stored and the storing thread only binds values.
struct StructureLayout {
  std::int64_t num_vertices = 0;  // of the tree
  std::int64_t num_edges = 0;     // of the tree; an edge with an end outside it has no row
  double total_length = 0;        // over all the tree's edges, in edge order
  // In vertex-list order: `id` is the vertex's position, `parent` its parent's position among the
  // vertices (kNone: no parent there).
  std::vector<StructureVertexRow> vertices;
  // In edge-list order, ends as vertex positions; only edges whose ends are both vertices.
  std::vector<StructureEdgeRow> edges;
  std::array<morphology::Mat3, 3> sums{};  // node, edge complement, edge direction quadric sums
  SumEigenvalues eigenvalues{};
  analysis::EvolvingQuadricSeries series;  // without eigenvectors, which nothing stores
  DrawnIds ids;
};

// The rows of `tree`, its three sums' eigenvalues and its evolving quadric (ids are drawn later).
StructureLayout lay_out_structure(const morphology::Dendrite& tree, const SumEigenvalues& eigenvalues,
                                  analysis::EvolvingQuadricSeries series);

// The name of the structure of a file's whole tree: the file's name, or "full" when the file is named
// like one of the compartments ("soma", "axon", "basal", "apical"), whose structures keep their names (a name
// is unique within a neuron), so that such a file keeps all its compartments.
std::string whole_tree_structure_name(const std::string& file_name);

struct ImportCompartment {
  const char* name;  // "soma", "axon", "basal", "apical"
  const char* type;  // "soma", "axon", "basal_dendrite", "apical_dendrite"
  StructureLayout rows;
};

struct ImportQuadrics {
  std::string file_id;
  StructureLayout whole;
  std::vector<ImportCompartment> compartments;  // soma, axon, basal, apical, as far as computed
};

// The share of the vertex-id space that one file of an import draws its ids from. Files take
// consecutive shares in request order, so the ids of an import ascend along its files, and each
// file's ids are drawn from its own share while the files before it are being stored.
__extension__ typedef unsigned __int128 IdBits;  // the 122 random bits of a version-4 id, as a number
struct IdShare {
  IdBits first = 0;
  IdBits end = 0;
};

// Consecutive shares of the whole id space, one per file, in proportion to the weights (> 0).
std::vector<IdShare> share_vertex_ids(const std::vector<std::uint64_t>& weights);

// Draws the vertex ids of the file's structures (whole tree, then each compartment, in the order
// their rows are written) from its share: random ids, ascending along the rows.
void draw_vertex_ids(ImportQuadrics& file, const IdShare& share);

// The metadata text of the neuron row: "age", "cell_type", "strain" when present, then the extra
// keys that are not among them, sorted, compact; none when there is nothing to write.
std::optional<std::string> neuron_metadata_text(const ImportJob& job);

// The page cache while an import stores, in KiB. The vertex ids ascend along the stored rows (see
// draw_vertex_ids), so each index of them is written front to back and only the pages around its
// current place need to stay in memory; a cache as large as those indexes (about 3 GiB for a thousand
// neurons of 5,000 samples) was no faster.
inline constexpr std::int64_t kImportPageCacheKib = 64 << 10;
// How a failed group of vertex or edge rows ends: every failure of a file rolls back the whole batch of
// files.
inline constexpr GroupFailure kImportGroupFailure = GroupFailure::CallerRollsBack;

// Writes the rows of one file with statements prepared once per run.
class NeuronStore {
 public:
  explicit NeuronStore(sql::Connection& connection);

  // Stores the file in the caller's transaction, which the caller rolls back when the file fails (the
  // file's rows written before the failure are in it). The error is the file's message.
  std::expected<void, std::string> store(const ImportJob& job, const ImportQuadrics& quadrics);

 private:
  sql::Result<std::int64_t> write_structure(std::int64_t neuron_id, const std::string& name, const char* type,
                                            const StructureLayout& rows);
  sql::Result<void> write_vertices(std::int64_t structure_id, const StructureLayout& rows);
  sql::Result<void> write_edges(std::int64_t structure_id, const StructureLayout& rows);
  sql::Result<void> write_quadric(std::int64_t structure_id, const char* entity_type, const morphology::Mat3& matrix,
                                  const morphology::Eigenvalues& eigenvalues);
  sql::Result<void> write_series(std::int64_t structure_id, const analysis::EvolvingQuadricSeries& series);

  sql::Connection* connection_;
  RowInserter vertices_;
  RowInserter edges_;
  RowInserter quadrics_;
  RowInserter persistent_;
};

}  // namespace selvane::desktop
