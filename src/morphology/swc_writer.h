#pragma once
// Writes a tree as SWC: renumbered samples (roots first), type codes derived from the shape
// (1 root, 5 branch point, 6 leaf, 3 other), positions and radii with six decimals (0.5 for a
// vertex without radius). The file is replaced atomically through a temporary file beside it.
#include <filesystem>
#include <optional>
#include <string>

#include "morphology/error.h"
#include "morphology/tree.h"

namespace selvane::morphology {

// Fails with an Io error; the previous file at `path`, if any, is then left untouched.
Result<void> write_swc(const Dendrite& tree, const std::filesystem::path& path,
                       const std::optional<std::string>& source_name);

// The SWC text that write_swc puts in the file, with the given "Created" time text.
std::string swc_text(const Dendrite& tree, const std::optional<std::string>& source_name,
                     const std::string& created);

}  // namespace selvane::morphology
