#pragma once
// The native file and folder choosers for the page, and the preset files of the figure settings: a
// preset is saved where a save dialog says (through a temporary file and a rename, so a failed write
// keeps the old preset) and loaded as text. None of these keeps state or emits events.
#include "desktop/command.h"

namespace selvane::desktop {

// {} -> path text or null.
CommandResult select_swc_file(CommandContext& context, const Args& args);
// {} -> [path text] or null.
CommandResult select_swc_files(CommandContext& context, const Args& args);
// {} -> path text or null.
CommandResult select_csv_file(CommandContext& context, const Args& args);
// {} -> folder path text or null.
CommandResult select_directory(CommandContext& context, const Args& args);
// {} -> [folder path text]; [] when cancelled.
CommandResult select_multiple_directories(CommandContext& context, const Args& args);
// {content, defaultName?} -> the path written, or null when cancelled.
CommandResult save_preset_file(CommandContext& context, const Args& args);
// {} -> the chosen file's text, or null when cancelled.
CommandResult load_preset_file(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
