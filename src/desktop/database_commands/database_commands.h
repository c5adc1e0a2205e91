#pragma once
// The commands of the neuron database that store SWC files, read stored structures, and choose,
// create, copy, close and report database files. Each command that works on stored data holds the
// database connection lock from get_connection until its answer is built.
#include "desktop/command.h"

namespace selvane::desktop {

// Storing neurons from SWC files.
CommandResult import_swc_files_to_db(CommandContext& context, const Args& args);
CommandResult import_directory_to_db(CommandContext& context, const Args& args);

// Stored structures and their eigenvalues.
CommandResult get_neuron_structures(CommandContext& context, const Args& args);
CommandResult load_structure_from_db(CommandContext& context, const Args& args);
CommandResult compute_eigenvalues_from_db(CommandContext& context, const Args& args);
// {databasePath (optional)} -> {hasMissingData, missingCount}; `databasePath` as for list_neurons_db.
CommandResult check_evolving_quadrics(CommandContext& context, const Args& args);

// Database files.
CommandResult select_database_file(CommandContext& context, const Args& args);
CommandResult create_database_file(CommandContext& context, const Args& args);
CommandResult open_database(CommandContext& context, const Args& args);
CommandResult save_database_as(CommandContext& context, const Args& args);
CommandResult close_database(CommandContext& context, const Args& args);
CommandResult clear_database_changes(CommandContext& context, const Args& args);
CommandResult get_database_path(CommandContext& context, const Args& args);
CommandResult get_database_status(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
