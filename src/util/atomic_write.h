#pragma once
// Replacing a file's content so that a failure never leaves a half-written file where a good one
// stood: the bytes go to a temporary file in the same folder, are flushed to disk, and the temporary
// file is renamed over the target.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace selvane::util {

// Replaces (or creates) `path` with `bytes`. A link is followed, so the file it names is replaced
// rather than the link; an existing regular file keeps its permission bits; a new file gets the
// default mode under the process's umask. A target that exists and is not a regular file (a FIFO,
// a device, a folder) is refused and left as it is, and so is a path that holds a NUL (nul_in_path)
// or an open database (util/held_files.h). On failure the old content stays as it was, no temporary
// file is left behind, and the error is the operating system's text (see os_error.h). The temporary
// is ".<name>.<pid>-<n>-<hex>.tmp"; one that a killed process left beside the file is removed by the
// next write of the file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace selvane::util
