#pragma once
// Finds SWC files (extension "swc" in any ASCII case) in a folder, optionally in its whole tree.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::morphology {

// Whether a file name ends in ".swc" in any ASCII case; a name that is only the extension
// (".swc") has none.
bool has_swc_extension(std::string_view name);

// Appends the paths found to `found` in listing order, depth first (a subfolder's files stand where
// the subfolder stands). Links are followed; each folder (by device and inode) is entered once.
// Only the top folder's listing can fail: "Failed to read directory: {}".
std::expected<void, std::string> collect_swc_files(const std::filesystem::path& directory, bool recursive,
                                                   std::vector<std::filesystem::path>& found);

}  // namespace selvane::morphology
