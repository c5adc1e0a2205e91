#pragma once
// The SWC reader: text -> samples (with line numbers in every message) -> one tree of the whole file.
// Positions and radii are taken as written (micrometres by convention).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"

namespace selvane::morphology {

// Reads an SWC file into its samples in file order. Fails with Io (cannot open/read, or
// "stream did not contain valid UTF-8"), or Parse ("Error parsing line {}: {} - {}", among them a
// coordinate or radius that is not a finite number ("x is not a finite number"); "SWC file contains
// no valid data points"; and unmeasurable_lengths).
Result<std::vector<SwcSample>> parse_swc_file(const std::filesystem::path& path);

// The same reader on text already in memory (tests, and callers that hold the bytes).
Result<std::vector<SwcSample>> parse_swc_text(std::string_view text);

// The Parse error of samples whose edges (each sample to the last sample of its parent's id) are too
// long for a double, alone or summed, so that lengths and quadrics would not be finite numbers:
// "Error parsing line {}: coordinates too large: the lengths measured from them exceed the largest
// number", naming the line of the first sample at which that happens. None for any real reconstruction.
std::optional<MorphologyError> unmeasurable_lengths(const std::vector<SwcSample>& samples);

// One tree of all samples, in file order. Fails with Structure "Cannot build dendrite from empty SWC
// data" or "Parent sample {} not found for sample {}".
Result<Dendrite> build_dendrite(std::vector<SwcSample> samples);

// parse_swc_file, then build_dendrite; either's error unchanged.
Result<Dendrite> load_swc_dendrite(const std::filesystem::path& path);

// The projector onto the plane normal to the direction from `centre` to `position` (eigenvalues
// 1, 1, 0); none when the position is within 1e-10 of the centre or not finite.
std::optional<Mat3> node_quadric(const Vec3& position, const Vec3& centre);

// The number grammar of SWC fields, shared with the ASC point reader. On failure the error is the
// converter's message ("invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type", "invalid float literal").
std::expected<std::int32_t, std::string_view> parse_swc_int(std::string_view field);
std::expected<double, std::string_view> parse_swc_float(std::string_view field);

}  // namespace selvane::morphology
