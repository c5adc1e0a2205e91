#pragma once
// Loading a folder of SWC files for browsing: a new database that lives only in memory replaces
// the open one, and each file becomes one neuron with one structure "full" of type "full_tree"
// (vertex and edge rows and the three summed structure quadrics). Nothing is written to disk; the
// content is gone once another database takes its place.
#include "desktop/command.h"

namespace selvane::desktop {

// {directoryPath, includeSubdirectories (default false)} -> ImportDirectoryResult. Each file is
// stored in one transaction, so a file that fails part-way leaves no row behind.
CommandResult load_directory_to_memory(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
