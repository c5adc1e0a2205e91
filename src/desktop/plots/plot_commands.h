#pragma once
// The plot commands: hexplots of stored structures and of a folder of SWC files, the box-plot
// hexagon, curves of stored evolving quadrics (whole structures and paths), dendrograms,
// eigenvalue tables and plot images. The database commands hold the connection lock for their
// whole run and only read.
#include "desktop/command.h"

namespace selvane::desktop {

// Hexplots (hexplot_commands.cpp).
CommandResult get_hexplot_from_db(CommandContext& context, const Args& args);
CommandResult get_directory_hexplot(CommandContext& context, const Args& args);
CommandResult get_hex_boxplot_from_db(CommandContext& context, const Args& args);

// Curves of stored evolving quadrics (curve_commands.cpp).
CommandResult get_hexplot_curves_from_db(CommandContext& context, const Args& args);
CommandResult get_path_curves_from_db(CommandContext& context, const Args& args);

// Dendrogram of one reconstruction (dendrogram_command.cpp).
CommandResult generate_dendrogram(CommandContext& context, const Args& args);

// Eigenvalue tables (table_commands.cpp). `check_plot_config` is the table's check of the
// PlotConfig record ("missing field `title`", "invalid type: ..., expected u32", ...).
std::optional<std::string> check_plot_config(const nlohmann::json& value);
CommandResult load_csv_info(CommandContext& context, const Args& args);
CommandResult get_interactive_hexplot(CommandContext& context, const Args& args);
CommandResult generate_plot(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
