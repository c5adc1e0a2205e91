#pragma once
// The population commands: dissimilarity matrices, multidimensional scaling and hierarchical
// clustering of stored neurons' feature vectors, population summaries and two-population
// comparisons, and distances between stored structures' edge-quadric ellipsoids. Each call holds
// the database connection for its whole run, mathematics included, and keeps nothing.
//
// Results whose rows are samples (dissimilarity, scaling, clustering) add `neuronIds`: the stored
// neuron of each row, in row order, since a neuron may give no row or several.
#include <cstdint>
#include <expected>
#include <string>

#include "desktop/command.h"
#include "desktop/database/connection.h"
#include "morphology/matrix.h"

namespace selvane::desktop {

CommandResult compute_population_dissimilarity(CommandContext& context, const Args& args);
CommandResult perform_population_mds(CommandContext& context, const Args& args);
CommandResult perform_population_hca(CommandContext& context, const Args& args);
CommandResult get_population_summary(CommandContext& context, const Args& args);
CommandResult compare_populations_db(CommandContext& context, const Args& args);
CommandResult compute_ellipsoid_dissimilarity_db(CommandContext& context, const Args& args);
CommandResult compare_ellipsoids_db(CommandContext& context, const Args& args);

// A structure's ellipsoid: the matrix of its "structure_edge" quadric row. Errors: "Failed to get
// quadric: {}", "No quadric found for structure {}" (also for an id that names no structure).
std::expected<morphology::Mat3, std::string> load_edge_quadric(sql::Connection& connection,
                                                              std::int64_t structure_id);

}  // namespace selvane::desktop
