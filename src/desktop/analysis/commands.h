#pragma once
// The analysis commands: each resolves its tree through load_analysis_dendrite (resolution.h), runs
// one analysis of the library on it and answers one record, or the error text. None of them keeps
// state or writes stored data; export_to_csv writes the one file it is asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/command.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

// Validation (validation_checks.cpp).
CommandResult validate_morphology(CommandContext& context, const Args& args);

// File formats (file_formats.cpp).
CommandResult load_asc_structure(CommandContext& context, const Args& args);
CommandResult detect_file_format(CommandContext& context, const Args& args);

// Feature vector and CSV export (features_csv.cpp).
CommandResult extract_morphology_features(CommandContext& context, const Args& args);
CommandResult export_to_csv(CommandContext& context, const Args& args);

// Path decomposition and evolving quadric (quadric_commands.cpp).
CommandResult compute_path_decomposition(CommandContext& context, const Args& args);
CommandResult compute_evolving_quadric(CommandContext& context, const Args& args);

// Sholl, L-measure and tortuosity (morphometrics.cpp).
CommandResult compute_sholl_analysis(CommandContext& context, const Args& args);
CommandResult compute_lmeasure_metrics(CommandContext& context, const Args& args);
CommandResult compute_tortuosity(CommandContext& context, const Args& args);

// Subtree of one vertex (subtree_command.cpp).
CommandResult analyse_subtree(CommandContext& context, const Args& args);

// Two reconstructions side by side (comparison.cpp).
CommandResult compare_neurons(CommandContext& context, const Args& args);

// Per-vertex metric colours (colored_vertices.cpp).
CommandResult get_colored_vertices(CommandContext& context, const Args& args);

// Subtree sizes and Strahler orders by vertex id, as repeated passes over the vertex list would
// give them (leaves 1; a vertex gets its values once every child id has them; a vertex whose id
// already has values is passed over), computed in one ordered sweep. A vertex that never gets
// values (a child id naming no vertex, a loop of children links) is absent from both maps.
struct SubtreeOrders {
  std::vector<std::optional<std::uint64_t>> size;      // per vertex index: the value its id holds
  std::vector<std::optional<std::uint64_t>> strahler;  // per vertex index
};
SubtreeOrders subtree_orders(const std::vector<morphology::Vertex>& vertices);

// The grouped bar chart of the two-neuron comparison: six pairs of values in the category order
// Vertices, Total Length, Branch Points, Terminals, Max Path Dist, Tortuosity.
std::string comparison_svg(const std::vector<double>& first, const std::vector<double>& second,
                           const std::string& first_name, const std::string& second_name);

// "#rrggbb" on the blue-to-red scale for t in [0, 1] (clamped; NaN gives red 0 and blue 0).
std::string blue_red_colour(double t);

}  // namespace selvane::desktop
