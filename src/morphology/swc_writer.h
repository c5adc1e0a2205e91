#pragma once
// Writes SWC text. A whole tree: renumbered samples (roots first), type codes derived from the shape
// (1 root, 5 branch point, 6 leaf, 3 other), positions and radii with six decimals (0.5 for a
// vertex without radius); the file is replaced atomically through a temporary file beside it. One
// moved sample: an edit of the file's own text that leaves every other byte as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "morphology/error.h"
#include "morphology/tree.h"

namespace selvane::morphology {

// Fails with an Io error; the previous file at `path`, if any, is then left untouched.
Result<void> write_swc(const Dendrite& tree, const std::filesystem::path& path,
                       const std::optional<std::string>& source_name);

// The SWC text that write_swc puts in the file, with the given "Created" time text.
std::string swc_text(const Dendrite& tree, const std::optional<std::string>& source_name,
                     const std::string& created);

// `text` (an SWC file's bytes) with `sample`, as the reader took it from line `sample.line` of that
// text, moved to (x, y, z). Only the three coordinate fields of that line change; they are written in
// the shortest decimal form that reads back to the same doubles, never in exponent form. The file's
// comments, the other samples, the spacing and the line ends stay byte for byte. Fails with a Parse
// error when that line does not hold a sample with the sample's id (the text is not the one read).
Result<std::string> move_sample_in_text(std::string_view text, const SwcSample& sample, double x, double y,
                                        double z);

}  // namespace selvane::morphology
