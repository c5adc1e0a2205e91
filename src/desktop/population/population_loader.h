#pragma once
// Turning lists of stored neuron ids into feature rows for the population commands: the compartment
// check, the per-neuron loop and the loader of one neuron in its three compartment modes (whole:
// the neuron's first structure; per_compartment: one row per requested type; merged: one tree of all
// structures of the requested types), with their labels and warnings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "analysis/features.h"
#include "desktop/database/connection.h"

namespace selvane::desktop {

struct FeatureRow {
  analysis::MorphologyFeatures features;
  std::string label;
};

// The rows of a population split into parallel lists; neuron_ids holds the stored neuron of each row.
struct PopulationRows {
  std::vector<analysis::MorphologyFeatures> features;
  std::vector<std::string> labels;
  std::vector<std::int64_t> neuron_ids;
};

// Passes when the mode (absent: "whole") is exactly "whole" or the type list holds an entry;
// otherwise "No compartment types selected".
std::expected<void, std::string> check_compartment_selection(const std::optional<std::string>& mode,
                                                             const std::optional<std::vector<std::string>>& types);

// The per-neuron loop over `neuron_ids`, appending to `rows` in neuron order. Per neuron, `mode`
// "merged" gives one tree of all structures of the requested types (in the order of the types, as a
// file's compartments merge), "per_compartment" one row per
// requested type, every other text the neuron's first structure; warnings are appended in neuron
// order. Errors, the first in neuron order ending the loop: "Failed to get neuron {}: {}", "Neuron {}
// not found", "Failed to get structures for neuron {}: {}", "Failed to get structure: {}", "Failed to
// get vertices: {}", "Failed to get edges: {}" and a feature extraction's own failure. Each tree is the
// one its file gives (stored_tree), so a row equals the features of the same compartment or merge.
//
// The neurons are measured on the task pool, each thread reading through its own connection to the
// database file. What a neuron gave is kept while the database stays unchanged, so the next load in
// the same mode (the other commands of one analysis) takes it instead of measuring again.
std::expected<void, std::string> load_population(sql::Connection& connection,
                                                 const std::vector<std::int64_t>& neuron_ids,
                                                 const std::optional<std::string>& mode,
                                                 const std::optional<std::vector<std::string>>& types,
                                                 PopulationRows& rows, std::vector<std::string>& warnings);

}  // namespace selvane::desktop
