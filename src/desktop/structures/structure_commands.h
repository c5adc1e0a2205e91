#pragma once
// The structure commands: whole reconstructions, compartments and neuron overviews for the 3-D
// viewer, per-structure eigenvalues, a directory summary, crossing edges, moving a vertex and saving
// the file, and saving rendered images. Every call reads its files afresh and keeps no state.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/command.h"
#include "desktop/structures/tree_records.h"
#include "morphology/tree.h"

namespace selvane::desktop {

CommandResult load_swc_structure(CommandContext& context, const Args& args);
CommandResult load_compartment_structure(CommandContext& context, const Args& args);
CommandResult load_neuron_structure(CommandContext& context, const Args& args);
CommandResult compute_dendrite_eigenvalues(CommandContext& context, const Args& args);
CommandResult process_swc_directory(CommandContext& context, const Args& args);
CommandResult find_intersecting_edges(CommandContext& context, const Args& args);
CommandResult check_self_intersections(CommandContext& context, const Args& args);
CommandResult update_vertex_position_and_save(CommandContext& context, const Args& args);
CommandResult save_image(CommandContext& context, const Args& args);

// A whole tree as the loading commands answer it: its DendriteData, written straight from the tree
// into text reserved once (a tree of a million vertices never exists as a JSON tree).
CommandResult dendrite_answer(const morphology::Dendrite& tree);

// The crossing test of two edges. Thresholds are absolute, in the file's length units: a pair is
// skipped when |a c - b^2| (fourth power) is below the first, and crosses when the squared gap between
// the closest points of the two lines (inside both segments) is below the second.
struct CrossingThresholds {
  double min_denominator;
  double max_squared_gap;
};
inline constexpr CrossingThresholds kFindCrossings{0.01, 1e-4};
inline constexpr CrossingThresholds kCheckCrossings{1e-4, 1e-8};

// Every crossing pair (i < j) in pair order: i ascending, then j ascending. Pairs whose boxes are
// too far apart to meet are pruned first; the answer equals the all-pairs walk exactly.
std::vector<IntersectionInfo> find_crossings(const morphology::Dendrite& tree,
                                             const CrossingThresholds& thresholds = kFindCrossings);
// The same answer by testing every pair; kept as the reference for tests and benchmarks.
std::vector<IntersectionInfo> find_crossings_all_pairs(const morphology::Dendrite& tree,
                                                       const CrossingThresholds& thresholds = kFindCrossings);
// The number of crossing pairs, found by the same pruned search without listing them.
std::uint64_t count_crossings(const morphology::Dendrite& tree, const CrossingThresholds& thresholds = kFindCrossings);
bool has_crossing(const morphology::Dendrite& tree, const CrossingThresholds& thresholds = kCheckCrossings);

// Standard base64 (RFC 4648 alphabet, canonical "=" padding, no stray trailing bits). Error texts:
// "Invalid symbol {}, offset {}.", "Invalid input length: {}", "Invalid last symbol {}, offset {}.",
// "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace selvane::desktop
