#pragma once
// The SWC reader: text -> samples (with line numbers in every message) -> one tree of the whole file.
// Positions and radii are taken as written (micrometres by convention).
#include <cmath>
#include <cstddef>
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

// The same limit for points joined to parents in any form (a file's samples, stored vertex rows): the
// index of the first of `count` points, in order, at which the lengths from points to their parents,
// alone or summed, leave the range of double. `position(i)` gives point i as a Vec3 and `parent(i)` the
// index of its parent or none; `parent` is asked only when some coordinate lies beyond 1e150, so the
// common case builds no index.
template <typename Position, typename Parent>
std::optional<std::size_t> first_unmeasurable_point(std::size_t count, Position position, Parent parent) {
  // Below this size no difference of coordinates squares beyond the range of double, and no sum of
  // lengths over any list of points that fits in memory does.
  constexpr double kSafe = 1e150;
  bool safe = true;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 p = position(i);
    safe = safe && std::abs(p[0]) <= kSafe && std::abs(p[1]) <= kSafe && std::abs(p[2]) <= kSafe;
  }
  if (safe) return std::nullopt;
  // The node quadric sum weighs each vertex by its path distance, at most the sum of all lengths, so
  // that sum times the number of points must stay finite too.
  const double points = static_cast<double>(count);
  double total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::size_t> up = parent(i);
    if (!up) continue;
    const Vec3 a = position(i);
    const Vec3 b = position(*up);
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    total += std::sqrt((dx * dx + dy * dy) + dz * dz);
    if (!std::isfinite(total * points)) return i;
  }
  return std::nullopt;
}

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
