#pragma once
// What the database plot commands share before they compute anything: the neuron's plot metadata,
// the metadata filters, matching structure types against a list, reading a structure id from a
// quadric row's entity id, and the quadric row of one entity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/command.h"
#include "desktop/database/connection.h"
#include "desktop/database/records.h"

namespace selvane::desktop::plot_db {

struct PlotMetadata {
  std::optional<std::string> species;
  std::optional<std::string> brain_region;
  std::optional<std::string> cell_type;  // text values of the metadata JSON object only
  std::optional<std::string> strain;
  std::optional<std::string> age;
};

// Species and brain region from their columns; cell type, strain and age from the neuron's metadata
// JSON object when their values are JSON strings (anything else, or text that is not a JSON object,
// gives none).
PlotMetadata plot_metadata(const NeuronRecord& neuron);

// filterSpecies, filterBrainRegion, filterCellType. A filter applies when present and not empty; a
// neuron passes when each applying filter holds its value exactly.
struct MetadataFilters {
  std::optional<std::vector<std::string>> species, brain_region, cell_type;

  static MetadataFilters from_args(const Args& args);
  bool any() const;
  bool passes(const PlotMetadata& metadata) const;
};

// A structure's type for matching: its stored type, or "full" when it has none.
std::string matching_type(const DendriticStructureRecord& structure);

// True when `type` contains at least one entry of `list` (an empty entry matches every type).
bool type_matches(std::string_view type, const std::vector<std::string>& list);

// An entity id as a structure id: optional '+' or '-', then ASCII digits only, within 64 bits.
std::optional<std::int64_t> parse_structure_id(std::string_view text);

// The first quadric_matrices row of the entity; none when there is no row or the query fails.
std::optional<QuadricMatrixRecord> find_quadric_row(sql::Connection& connection,
                                                    const std::string& entity_type,
                                                    const std::string& entity_id);

}  // namespace selvane::desktop::plot_db
