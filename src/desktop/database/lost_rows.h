#pragma once
// What the structures of a stored neuron that lost their vertex rows are answered and written again
// from. The recompute of evolving quadrics writes their rows again from it, and every load of such a
// structure (for the page's view or for an analysis) answers its tree from it, so that neither ever
// takes a file that is no longer the stored neuron.
//
// The neuron's source file serves while it is still the stored neuron: its samples are those that the
// neuron's rows left hold (samples_differ), and each lost structure's tree from it agrees with what is
// still stored of that structure (summary_differs). Failing that, a lost compartment is taken from the
// samples that the whole tree's rows hold with their types. Failing both, nothing serves, and the
// source says why.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/database/connection.h"
#include "desktop/database/records.h"
#include "morphology/tree.h"

namespace selvane::desktop {

// A neuron's source file as it reads now.
struct SourceFile {
  std::optional<std::string> stored;          // the neuron's source_file; none: no file is recorded
  std::optional<std::filesystem::path> path;  // where resolve_source_path found it
  std::optional<std::vector<morphology::SwcSample>> samples;  // in file order, when it reads
  std::optional<std::string> read_error;  // the reader's error text, when it was found and does not read
};

// Finds (resolve_source_path with `directory`, the database's folder) and reads the neuron's source file.
SourceFile read_source_file(const NeuronRecord& neuron,
                            const std::optional<std::filesystem::path>& directory);

struct LostRowsSource {
  // The source file as read (its samples move to `samples` when it serves).
  SourceFile file;
  // The neuron the lost structures come from, with its samples in file order; none when nothing serves.
  std::optional<morphology::Neuron> neuron;
  std::vector<morphology::SwcSample> samples;
  // The samples as one tree, built when a whole tree was lost (an error text when they build none).
  std::optional<std::expected<morphology::Dendrite, std::string>> whole;
  std::optional<std::int64_t> whole_tree_rows;  // the whole tree whose rows give the samples; none: the file
  std::optional<std::string> file_refused;      // why the file, which reads, is not the stored neuron
  std::optional<std::string> rows_refused;      // why the whole tree's rows do not give its samples
  std::optional<std::string> refused;           // why nothing serves (set exactly when `neuron` is none)
};

// Chooses the source of the lost structures of one neuron, `structures` being all of its structures
// and `file` its source file. Fails only when rows cannot be read: "Failed to get vertices of structure
// {id}: {error}", "Failed to get quadric matrices of structure {id}: {error}".
std::expected<LostRowsSource, std::string> lost_rows_source(
    sql::Connection& connection, const std::vector<DendriticStructureRecord>& structures, SourceFile file);

// The same for a load of one structure of `neuron`: lists the neuron's structures ("Failed to get
// structures: {error}") and reads its source file first.
std::expected<LostRowsSource, std::string> lost_structure_source(
    sql::Connection& connection, const NeuronRecord& neuron,
    const std::optional<std::filesystem::path>& directory);

// The tree of a lost structure of `type` from the source: the samples as one tree for a whole tree
// ("full", "full_tree" or no type), the compartment for "soma", "axon", "basal", "basal_dendrite",
// "apical" or "apical_dendrite"; none for any other type or a compartment the source lacks. Fails
// with the library's error text when the samples build no tree.
std::expected<std::optional<morphology::Dendrite>, std::string> lost_structure_tree(
    const LostRowsSource& source, const std::optional<std::string>& type);

// How answers name a structure: "neuron {name} (id={id}), structure {id} ({type})", "full" standing
// for no type.
std::string structure_label(const NeuronRecord& neuron, const DendriticStructureRecord& structure);

// The error of a load of a structure without vertex rows that nothing serves, `why` being the
// source's `refused`: "Cannot rebuild a structure without vertex rows: {label}: {why}".
std::string lost_structure_refusal(const NeuronRecord& neuron, const DendriticStructureRecord& structure,
                                   const std::string& why);

}  // namespace selvane::desktop
