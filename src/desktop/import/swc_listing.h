#pragma once
// Two commands that work straight on the file system: the sorted list of a folder's SWC files, and a
// summary of one SWC file (counts, self-intersections, bounds, edge lengths, quadric shapes,
// compartments). No workspace, no database, no events.
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/command.h"

namespace selvane::desktop {

// Appends the SWC files of `folder` (names, or paths below `root` when recursive). The error is
// "Failed to read directory {}: {}" or "Failed to read directory entry: {}"; a sub-folder's error
// is logged as a warning and the listing goes on. Each folder is entered once (links followed).
std::expected<void, std::string> list_swc_names(const std::filesystem::path& folder,
                                                const std::filesystem::path& root, bool recursive,
                                                std::vector<std::string>& names);

// {directoryPath, includeSubdirectories?} -> [text], sorted by bytes.
CommandResult list_swc_files(CommandContext& context, const Args& args);
// {filePath} -> SwcAnalysisResult.
CommandResult analyse_swc_file(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
